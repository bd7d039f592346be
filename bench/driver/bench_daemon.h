#pragma once
// The zelvscd the driver benchmarks run against.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/devio_server.h"
#include "vdriver/card_wire.h"

namespace zelvsc::bench {

// Starts ZELVSCD_PATH with one reader in dir and gives its pid once its card
// socket answers; -1 (the daemon stopped and reaped) when it does not within
// about 5 s.
inline pid_t StartDaemon(const std::string& dir) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(ZELVSCD_PATH, ZELVSCD_PATH, "--device-dir", dir.c_str(), "--readers", "1", nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        int fd = zelvsc::devio::ConnectToSocket(dir + "/" + zelvsc::card::kSocketName);
        if (fd >= 0) {
            ::close(fd);
            return pid;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace zelvsc::bench
