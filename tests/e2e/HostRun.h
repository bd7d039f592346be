#pragma once
// Running a PC/SC host program in the lab while the manager's window keeps
// handling events (the host's exchanges wait on the window's monitoring).

#include <atomic>
#include <string>
#include <thread>

#include "CLab.h"
#include "MonitorFixture.h"

namespace zelvsc::test::monitor {

// The host command's exit status; its output in *output.
inline int RunHost(Manager& m, const CLab& lab, const std::string& command, std::string* output) {
    std::atomic<bool> done{false};
    int status = -1;
    std::thread host([&] {
        status = lab.Run(command, output);
        done = true;
    });
    m.WaitUntil([&] { return done.load(); }, 60000);
    host.join();
    return status;
}

}  // namespace zelvsc::test::monitor
