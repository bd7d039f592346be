// What binding tells the rest of the system: the pcscd reader entries,
// zelvscd's reader list and a pcscd restart. (Reading the reader list is
// reader_list.cpp: zelvscd reads it and never restarts pcscd.)

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "device_set.h"
#include "driver_store.h"
#include "platform/devinst.h"
#include "platform/paths.h"
#include "reg_util.h"
#include "system_pcscd.h"

namespace zelvsc {
namespace {

// Why the system's pcscd did not come back after the last publication;
// written and read under ApiMutex.
std::string g_pcscdProblem;

// Gives the first line without its newline. A file that cannot be opened gives an empty string,
// which the callers below take as no value.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// The pid a pid file names, when that process is alive and was started
// before the file was written (a reused pid is not signalled). 0 otherwise.
pid_t LivePid(const std::string& pidFile) {
    struct stat st;
    if (stat(pidFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    std::string text = ReadSmallFile(pidFile);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    // Nine digits at most keep the number inside a 32-bit pid_t, since 999999999 is below
    // 2147483647.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    pid_t pid = static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
    // Signal 0 delivers nothing and just tests that the process exists and may be signalled. Pid 0
    // would address the caller's own process group, and 1 is init.
    if (pid <= 1 || kill(pid, 0) != 0) return 0;

    std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold blanks or ')', so fields are
    // counted from the last ')': field 3 begins two characters after it.
    size_t close = stat.rfind(')');
    std::istringstream fields(close == std::string::npos ? std::string() : stat.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    // Field 22 is the start time in clock ticks since boot.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) startTicks = std::strtoull(field.c_str(), nullptr, 10);
    std::ifstream procStat("/proc/stat");
    std::string line;
    long long bootTime = 0;
    while (std::getline(procStat, line))
        if (line.compare(0, 6, "btime ") == 0) bootTime = std::strtoll(line.c_str() + 6, nullptr, 10);
    long ticks = sysconf(_SC_CLK_TCK);
    if (bootTime > 0 && ticks > 0 && startTicks > 0) {
        long long started = bootTime + static_cast<long long>(startTicks / static_cast<unsigned long long>(ticks));
        // Both times are whole seconds, hence the slack of 2. With btime 1000000, 100 ticks a
        // second and startTicks 50000 the process started at 1000500: a file written at 1000498
        // passes, one written at 1000497 gives 0.
        if (started > static_cast<long long>(st.st_mtim.tv_sec) + 2) return 0;
    }
    return pid;
}

const char kSystemConfHeader[] =
    "# Zelnora virtual card readers for pcscd, one entry per installed reader.\n"
    "# Written by zelvsc-install (and the manager's /Register, /Unregister):\n"
    "# edits are lost on the next install or removal.\n\n";

bool SafeForReaderConf(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    for (unsigned char c : path)
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '#') return false;
    return true;
}

}  // namespace

namespace devinst {

// The caller holds ApiMutex. The configuration is written before the signals go out, so that a
// process told to reload finds the new text.
void PublishLocked() {
    std::string conf;
    size_t number = 0;
    for (const auto& reader : VirtualReadersLocked()) {
        // The number advances before a path can be refused, so it stays the reader's position in
        // the list: if reader 1 is skipped, the entries are 0 and 2.
        size_t n = number++;
        // pcscd holds at most this many readers in all.
        if (n >= kMaxVirtualReaders) break;
        if (!SafeForReaderConf(reader.pluginPath)) continue;
        if (!conf.empty()) conf += "\n";
        conf += "FRIENDLYNAME \"Zelnora Virtual Card Reader " + std::to_string(n) + "\"\n";
        conf += "DEVICENAME zelvsc:" + std::to_string(n) + "\n";
        conf += "LIBPATH " + reader.pluginPath + "\n";
    }
    std::string root = StateRoot();
    bool system = IsSystemMode();
    if (!system) {
        WriteFileAtomically(root + "/pcscd/reader.conf", conf, 0644);
    } else if (conf.empty()) {
        // Without readers the entry file goes away instead of staying behind with just its header.
        unlink(SystemReaderConfPath().c_str());
    } else {
        WriteFileAtomically(SystemReaderConfPath(), kSystemConfHeader + conf, 0644);
    }

    if (pid_t daemon = LivePid(DeviceDir() + "/zelvscd.pid")) kill(daemon, SIGHUP);

    g_pcscdProblem.clear();
    if (system) {
        g_pcscdProblem = RefreshSystemPcscd();
        return;
    }

    if (pid_t supervisor = LivePid(root + "/run/pcscd-supervisor.pid")) {
        std::string generationFile = root + "/run/pcscd.generation";
        // Read before the signal; a value read afterwards could already be the new one, and the
        // loop would wait for a change that had happened.
        std::string before = ReadSmallFile(generationFile);
        if (kill(supervisor, SIGHUP) == 0) {
            // Polls every 5 ms until the generation changes, for 3 seconds at most; running out of
            // time is not reported.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (std::chrono::steady_clock::now() < deadline) {
                std::string now = ReadSmallFile(generationFile);
                if (!now.empty() && now != before) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
}

}  // namespace devinst

std::string SystemPcscdProblem() {
    std::lock_guard lock(devinst::ApiMutex());
    return g_pcscdProblem;
}

void ClearSystemPcscdProblem() {
    std::lock_guard lock(devinst::ApiMutex());
    g_pcscdProblem.clear();
}

void PublishVirtualReaders() {
    std::lock_guard lock(devinst::ApiMutex());
    devinst::PublishLocked();
}

}  // namespace zelvsc
