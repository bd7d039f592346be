#pragma once
// PC/SC host load for the monitoring benchmark: several clients, each with
// its own context and card connection to the first reader, sending one
// APDU after another. Kept apart from the manager's code: this file's
// source includes <winscard.h>.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvsc::bench::monitor {

struct ClientRun {
    std::vector<double> roundTripsUs;  // every transmit of every client
    std::string error;                 // empty when every transmit succeeded
};

// Runs `clients` threads of `perClient` transmits each and waits for them.
// done counts the transmits completed so far, for whoever watches.
ClientRun RunClients(int clients, int perClient, std::atomic<long>& done);
// The same on the reader whose name begins with readerName instead of the
// first reader.
ClientRun RunClients(int clients, int perClient, std::atomic<long>& done, const std::string& readerName);

}  // namespace zelvsc::bench::monitor
