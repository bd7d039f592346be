// What binding tells the rest of the system: the pcscd reader entries,
// zelvscd's reader list and a pcscd restart.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "pcscd_answer.h"
#include "reg_util.h"

namespace zelvsc {
namespace {

const char16_t kReaderMfg[] = u"Zelnora";
const char16_t kReaderDesc[] = u"Zelnora Virtual Card Reader V1";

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
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    pid_t pid = static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
    if (pid <= 1 || kill(pid, 0) != 0) return 0;

    std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    std::istringstream fields(close == std::string::npos ? std::string() : stat.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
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
        if (started > static_cast<long long>(st.st_mtim.tv_sec) + 2) return 0;
    }
    return pid;
}

const char kSystemConfHeader[] =
    "# Zelnora virtual card readers for pcscd, one entry per installed reader.\n"
    "# Written by zelvsc-install (and the manager's /Register, /Unregister):\n"
    "# edits are lost on the next install or removal.\n\n";

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

// Runs argv silently (no terminal, no output) and gives its exit status,
// or -1 when it could not run or did not end within the time given.
int RunQuietly(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    // Everything the child needs is made before fork: the manager has other
    // threads, so the child may only make plain system calls.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SystemctlPath() {
    std::string given = Env("ZELVSC_SYSTEMCTL");
    if (!given.empty()) return given;
    for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"})
        if (access(path, X_OK) == 0) return path;
    return std::string();
}

// Debian's pcscd is socket-activated and runs with --auto-exit: a running
// pcscd is restarted so that it reads /etc/reader.conf.d/ again; one that
// is not running reads it when the next client starts it. Either way the
// installer waits until pcscd answers, a bounded time (5 s).
void RestartSystemPcscd() {
    std::string systemctl = SystemctlPath();
    if (systemctl.empty()) return;
    if (RunQuietly({systemctl, "try-restart", "pcscd.service"}, std::chrono::seconds(20)) != 0) return;
    // pcscd's socket is systemd's while the socket unit listens; a pcscd
    // started without it makes its own soon after it starts. With no socket
    // for a whole second no pcscd is coming.
    std::string socket = Env("PCSCLITE_CSOCK_NAME");
    if (socket.empty()) socket = "/run/pcscd/pcscd.comm";
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(5);
    for (;;) {
        struct stat st;
        bool listening = stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (!listening && now - start >= std::chrono::seconds(1))) break;
        if (listening && devinst::PcscdAnswers()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool SafeForReaderConf(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    for (unsigned char c : path)
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '#') return false;
    return true;
}

}  // namespace

namespace devinst {

std::vector<VirtualReaderDevice> VirtualReadersLocked(DWORD* error) {
    std::vector<VirtualReaderDevice> readers;
    for (const auto& id : ListDeviceNodes(&GUID_DEVCLASS_SMARTCARDREADER, u"", true, error)) {
        // A node still being installed (or left by an install that died) is none.
        if (HasInstallOwner(id)) continue;
        auto drivers = CompatibleDrivers(id);
        if (drivers.empty()) continue;
        const auto& first = drivers[0];
        if (first.manufacturer != kReaderMfg || first.description != kReaderDesc) continue;
        readers.push_back(VirtualReaderDevice{id, first.pluginPath});
    }
    return readers;
}

void PublishLocked() {
    std::string conf;
    size_t number = 0;
    for (const auto& reader : VirtualReadersLocked()) {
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
        unlink(SystemReaderConfPath().c_str());
    } else {
        WriteFileAtomically(SystemReaderConfPath(), kSystemConfHeader + conf, 0644);
    }

    if (pid_t daemon = LivePid(DeviceDir() + "/zelvscd.pid")) kill(daemon, SIGHUP);

    if (system) {
        RestartSystemPcscd();
        return;
    }

    if (pid_t supervisor = LivePid(root + "/run/pcscd-supervisor.pid")) {
        std::string generationFile = root + "/run/pcscd.generation";
        std::string before = ReadSmallFile(generationFile);
        if (kill(supervisor, SIGHUP) == 0) {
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

std::vector<VirtualReaderDevice> ListVirtualReaderDevices() {
    std::lock_guard lock(devinst::ApiMutex());
    return devinst::VirtualReadersLocked();
}

DWORD ReadVirtualReaderDevices(std::vector<VirtualReaderDevice>& readers) {
    std::lock_guard lock(devinst::ApiMutex());
    DWORD error = ERROR_SUCCESS;
    readers = devinst::VirtualReadersLocked(&error);
    if (error != ERROR_SUCCESS) readers.clear();
    return error;
}

DWORD RepairDeviceNodes() {
    std::lock_guard lock(devinst::ApiMutex());
    DWORD error = ERROR_SUCCESS;
    auto nodes = devinst::ListDeviceNodes(nullptr, u"ROOT", false, &error);
    if (error != ERROR_SUCCESS) return error;
    for (const auto& id : nodes) {
        std::u16string owner;
        bool leftover = false;
        if (devinst::HasInstallOwner(id, &owner)) {
            leftover = !devinst::OwnerIsAlive(owner);
        } else {
            // What an install killed midway left before nodes named their
            // owner: not present and without a hardware ID.
            RegKey node;
            DWORD present = 0;
            std::u16string ids;
            leftover = devinst::OpenMachineKey(devinst::EnumPath(id), KEY_READ, node) == ERROR_SUCCESS &&
                       (!devinst::ReadDword(node.Get(), u"Present", present) || present == 0) &&
                       !devinst::ReadText(node.Get(), u"HardwareID", ids);
        }
        if (!leftover) continue;
        LONG rc = devinst::DeleteNode(id);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) error = static_cast<DWORD>(rc);
    }
    return error;
}

InstallerLock::InstallerLock(bool create) {
    std::string dir = StateRoot() + "/registry";
    if (create && devinst::MakeFolders(dir) != ERROR_SUCCESS) return;
    std::string path = dir + "/install.lock";
    m_fd.Reset(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644));
    // Whoever may not write it can still wait for it.
    if (!m_fd) m_fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!m_fd) return;
    while (flock(m_fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            m_fd.Reset();
            return;
        }
    }
}

InstallerLock::~InstallerLock() = default;

bool IsSystemMode() { return Env("ZELVSC_ROOT").empty(); }

std::string SystemReaderConfPath() {
    std::string given = Env("ZELVSC_READER_CONF");
    return given.empty() ? std::string("/etc/reader.conf.d/zelvsc") : given;
}

void PublishVirtualReaders() {
    std::lock_guard lock(devinst::ApiMutex());
    devinst::PublishLocked();
}

}  // namespace zelvsc
