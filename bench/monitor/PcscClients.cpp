#include "PcscClients.h"

#include <winscard.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace zelvsc::bench::monitor {

namespace {

// The first reader whose name begins with prefix ("" for the first reader).
std::string FindReader(SCARDCONTEXT context, const std::string& prefix) {
    DWORD size = 0;
    if (SCardListReaders(context, nullptr, nullptr, &size) != SCARD_S_SUCCESS || size == 0) return {};
    std::string names(size, '\0');
    if (SCardListReaders(context, nullptr, names.data(), &size) != SCARD_S_SUCCESS) return {};
    for (const char* name = names.c_str(); *name; name += std::string(name).size() + 1) {
        if (std::string(name).rfind(prefix, 0) == 0) return name;
    }
    return {};
}

std::string FirstReader(SCARDCONTEXT context) {
    DWORD size = 0;
    if (SCardListReaders(context, nullptr, nullptr, &size) != SCARD_S_SUCCESS || size == 0) return {};
    std::string names(size, '\0');
    if (SCardListReaders(context, nullptr, names.data(), &size) != SCARD_S_SUCCESS) return {};
    return std::string(names.c_str());
}

}  // namespace

ClientRun RunClients(int clients, int perClient, std::atomic<long>& done) {
    return RunClients(clients, perClient, done, std::string());
}

ClientRun RunClients(int clients, int perClient, std::atomic<long>& done, const std::string& readerName) {
    ClientRun run;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, readerName] {
            std::vector<double> mine;
            mine.reserve(static_cast<std::size_t>(perClient));
            std::string error;
            SCARDCONTEXT context = 0;
            SCARDHANDLE card = 0;
            DWORD protocol = 0;
            std::string reader;
            if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
                error = "no PC/SC context";
            else if ((reader = readerName.empty() ? FirstReader(context) : FindReader(context, readerName)).empty())
                error = "no reader";
            else if (SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                  &card, &protocol) != SCARD_S_SUCCESS)
                error = "cannot connect to " + reader;
            const BYTE apdu[] = {0x00, 0xB0, 0x00, 0x00, 0x02};
            const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
            for (int i = 0; error.empty() && i < perClient; ++i) {
                BYTE response[258];
                DWORD length = sizeof response;
                auto start = std::chrono::steady_clock::now();
                LONG rv = SCardTransmit(card, pci, apdu, sizeof apdu, nullptr, response, &length);
                auto end = std::chrono::steady_clock::now();
                if (rv != SCARD_S_SUCCESS) {
                    error = "transmit failed";
                    break;
                }
                mine.push_back(std::chrono::duration<double, std::micro>(end - start).count());
                done.fetch_add(1, std::memory_order_relaxed);
            }
            if (card) SCardDisconnect(card, SCARD_LEAVE_CARD);
            if (context) SCardReleaseContext(context);
            std::lock_guard<std::mutex> lock(mutex);
            run.roundTripsUs.insert(run.roundTripsUs.end(), mine.begin(), mine.end());
            if (!error.empty() && run.error.empty()) run.error = error;
        });
    }
    for (std::thread& thread : threads) thread.join();
    return run;
}

}  // namespace zelvsc::bench::monitor
