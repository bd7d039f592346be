#include "system_pcscd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "driver_store.h"
#include "pcscd_answer.h"
#include "platform/paths.h"

namespace zelvsc::devinst {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

// Runs argv without a terminal and gives its exit status, or -1 when it could
// not run or did not end within the time given. With `out` its standard
// output is kept (at most 64 KiB); otherwise it goes to /dev/null.
int Run(const std::vector<std::string>& args, milliseconds limit, std::string* out = nullptr) {
    // Everything the child needs is made before fork: the manager has other
    // threads, so the child may only make plain system calls.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (out && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    pid_t child = fork();
    if (child < 0) {
        if (out) {
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        return -1;
    }
    if (child == 0) {
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 0);
            dup2(out ? pipeFds[1] : null, 1);
            dup2(null, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    if (out) {
        close(pipeFds[1]);
        fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    }
    int status = 0;
    for (;;) {
        if (out) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
                if (out->size() < 65536) out->append(buffer, static_cast<size_t>(n));
        }
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            if (out) close(pipeFds[0]);
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    if (out) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            if (out->size() < 65536) out->append(buffer, static_cast<size_t>(n));
        close(pipeFds[0]);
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

struct Unit {
    std::string load, active, sub, result;
    bool Running() const { return active == "active" || active == "activating" || active == "reloading"; }
    std::string Describe(const std::string& name) const {
        std::string text = name + " is " + (active.empty() ? "unknown" : active);
        if (!result.empty() && result != "success") text += " (" + result + ")";
        return text;
    }
};

struct PcscdUnits {
    Unit socket, service;
    int burst = 5;
    milliseconds interval = seconds(10);
};

// A time span as systemctl show prints it: "10s", "1min 30s", "500ms".
milliseconds ParseSpan(const std::string& text, milliseconds otherwise) {
    std::istringstream words(text);
    std::string word;
    double total = 0;
    bool any = false;
    while (words >> word) {
        size_t digits = 0;
        while (digits < word.size() && (std::isdigit(static_cast<unsigned char>(word[digits])) || word[digits] == '.'))
            ++digits;
        if (digits == 0) return otherwise;
        double value = std::strtod(word.substr(0, digits).c_str(), nullptr);
        std::string unit = word.substr(digits);
        static const std::map<std::string, double> kScale = {{"us", 0.001}, {"ms", 1},      {"", 1000},
                                                             {"s", 1000},   {"min", 60000}, {"h", 3600000}};
        auto scale = kScale.find(unit);
        if (scale == kScale.end()) return otherwise;
        total += value * scale->second;
        any = true;
    }
    return any ? milliseconds(static_cast<long long>(total)) : otherwise;
}

// The states of pcscd.socket and pcscd.service from systemd. False when
// systemd does not answer (no systemd runs, or a stand-in that knows no
// "show").
bool ShowUnits(const std::string& systemctl, PcscdUnits& units) {
    std::string text;
    if (Run({systemctl, "show",
             "--property=Id,LoadState,ActiveState,SubState,Result,StartLimitBurst,"
             "StartLimitIntervalUSec",
             "pcscd.socket", "pcscd.service"},
            seconds(10), &text) != 0)
        return false;
    std::istringstream lines(text);
    std::string line;
    std::map<std::string, std::string> fields;
    bool seenSocket = false, seenService = false;
    auto flush = [&] {
        if (fields.empty()) return;
        Unit unit{fields["LoadState"], fields["ActiveState"], fields["SubState"], fields["Result"]};
        if (fields["Id"] == "pcscd.socket") {
            units.socket = unit;
            seenSocket = true;
        } else if (fields["Id"] == "pcscd.service") {
            units.service = unit;
            seenService = true;
            if (!fields["StartLimitBurst"].empty()) units.burst = std::atoi(fields["StartLimitBurst"].c_str());
            units.interval = ParseSpan(fields["StartLimitIntervalUSec"], units.interval);
        }
        fields.clear();
    };
    while (std::getline(lines, line)) {
        if (line.empty()) {
            flush();
            continue;
        }
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    flush();
    return seenSocket && seenService;
}

long long NowMs() {
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Waits, when the installs' share of pcscd's start limit is spent, until the
// oldest stop or restart recorded leaves the interval; then records one more.
// The record is kept under the installer's lock, so installs never race for it.
void PaceRestart(const PcscdUnits& units) {
    if (units.burst <= 0 || units.interval <= milliseconds(0)) return;
    const size_t share = static_cast<size_t>(std::max(1, units.burst - 2));
    const long long window = units.interval.count();
    std::string dir = StateRoot() + "/run";
    std::string path = dir + "/pcscd-restarts";
    std::vector<long long> times;
    {
        std::ifstream in(path);
        long long t;
        while (in >> t) times.push_back(t);
    }
    long long now = NowMs();
    // A time ahead of the clock (the clock went back) counts as now.
    auto recent = [&](long long t) { return t > now - window; };
    std::vector<long long> kept;
    for (long long t : times)
        if (recent(t)) kept.push_back(std::min(t, now));
    std::sort(kept.begin(), kept.end());
    if (kept.size() >= share) {
        long long until = kept[kept.size() - share] + window + 100;
        if (until > now) std::this_thread::sleep_for(milliseconds(std::min(until - now, window + 100)));
        now = NowMs();
        std::vector<long long> still;
        for (long long t : kept)
            if (recent(t)) still.push_back(t);
        kept.swap(still);
    }
    kept.push_back(now);
    std::string text;
    for (long long t : kept) text += std::to_string(t) + "\n";
    if (MakeFolders(dir) == ERROR_SUCCESS) WriteFileAtomically(path, text, 0644);
}

// Waits until pcscd answers a client, at most 5 s; gives up after 1 s while
// nothing listens on its socket. `listened` tells whether anything did.
bool WaitForAnswer(bool* listened = nullptr) {
    std::string socket = Env("PCSCLITE_CSOCK_NAME");
    if (socket.empty()) socket = "/run/pcscd/pcscd.comm";
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + seconds(5);
    bool seen = false;
    for (;;) {
        struct stat st;
        bool listening = stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        seen = seen || listening;
        if (listening && PcscdAnswers()) break;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (!seen && now - start >= seconds(1))) {
            if (listened) *listened = seen;
            return false;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    if (listened) *listened = true;
    return true;
}

const char kRevive[] =
    "; `systemctl reset-failed pcscd.socket pcscd.service` and `systemctl start pcscd.socket` revive it";

}  // namespace

std::string RefreshSystemPcscd() {
    std::string systemctl = SystemctlPath();
    if (systemctl.empty()) return std::string();

    PcscdUnits units;
    if (!ShowUnits(systemctl, units)) {
        // No systemd to ask about the units: a pcscd.service that runs is
        // restarted, and then has to answer.
        if (Run({systemctl, "try-restart", "pcscd.service"}, seconds(20)) != 0) return std::string();
        bool listened = false;
        if (WaitForAnswer(&listened) || !listened) return std::string();
        return "pcscd did not answer within 5 s of its restart";
    }

    if (units.socket.load == "loaded" && units.socket.active == "active") {
        if (units.service.Running()) {
            PaceRestart(units);
            if (Run({systemctl, "stop", "pcscd.service"}, seconds(30)) != 0)
                return "`systemctl stop pcscd.service` failed, so pcscd still has the old reader entries";
        }
        PcscdUnits after;
        if (!ShowUnits(systemctl, after)) return "systemd does not say whether pcscd.socket still listens";
        if (after.socket.active != "active") return after.socket.Describe("pcscd.socket") + kRevive;
        if (after.service.active == "failed") return after.service.Describe("pcscd.service") + kRevive;
        return std::string();
    }
    if (units.socket.active == "failed") return units.socket.Describe("pcscd.socket") + kRevive;

    // pcscd without its socket: only a pcscd.service that runs is restarted.
    if (units.service.active == "failed") return units.service.Describe("pcscd.service") + kRevive;
    if (!units.service.Running()) return std::string();
    PaceRestart(units);
    if (Run({systemctl, "try-restart", "pcscd.service"}, seconds(30)) != 0) {
        PcscdUnits after;
        ShowUnits(systemctl, after);
        return "`systemctl try-restart pcscd.service` failed: " + after.service.Describe("pcscd.service");
    }
    if (!WaitForAnswer()) return "pcscd did not answer within 5 s of its restart";
    return std::string();
}

}  // namespace zelvsc::devinst
