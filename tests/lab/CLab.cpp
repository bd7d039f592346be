/*
 * Runs scripts/lab in a child process and holds on to it through two pipes. The child's stdout
 * hands back the state root, the program folder and the pcscd socket; its stdin stays open for as
 * long as the lab should live. The process has one socket link and one set of environment
 * variables, so two labs alive at once would overwrite each other's settings. Run passes a lab's
 * own values to a command instead, independent of that link.
 */
#include "CLab.h"
#include "zelvsc_test/TempDir.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef ZELVSC_SOURCE_DIR
#error "ZELVSC_SOURCE_DIR must name the source tree"
#endif
#ifndef ZELVSC_BUILD_DIR
#error "ZELVSC_BUILD_DIR must name the build tree"
#endif

namespace {

// The process's PC/SC socket: a symbolic link, set once, that each lab
// points at its pcscd.
const std::string& ProcessSocketLink() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string* link = [] {
        // Runs once per process, on the first call. That call has to come before the first use of
        // pcsc-lite, which would otherwise miss the variable.
        auto* path = new std::string(zelvsc::test::MakeTempDir("zelvsc-pcsc-") + "/pcscd.comm");
        ::setenv("PCSCLITE_CSOCK_NAME", path->c_str(), 1);
        // Removes the temporary folder with whatever link is still in it. Errors are ignored,
        // since nothing can be done about them at exit.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(ProcessSocketLink()).parent_path(), ignored);
        });
        return path;
    }();
    return *link;
}

// Gives the next line without its line ending. An empty result also stands for the end of input,
// which the constructor takes as a lab that did not start.
std::string ReadLine(FILE* in) {
    std::array<char, 4096> line{};
    if (!std::fgets(line.data(), line.size(), in)) return {};
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Wraps text for the shell. A single quote closes the quoting, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

void CLab::UseProcessSocket() { (void)ProcessSocketLink(); }

// Failures do not throw: each early return leaves m_bReady false, so callers have to ask IsReady.
CLab::CLab(unsigned readers, const std::string& labArguments) {
    const std::string link = ProcessSocketLink();
    int toLab[2], fromLab[2];
    // With O_CLOEXEC, programs started later do not inherit the write end of the lab's stdin. A
    // copy held by one of them would keep the lab running after the destructor closed its own.
    if (::pipe2(toLab, O_CLOEXEC) != 0 || ::pipe2(fromLab, O_CLOEXEC) != 0) return;
    const std::string script = std::string(ZELVSC_SOURCE_DIR) + "/scripts/lab";
    // labArguments goes in unquoted, so it can carry several options. The inner shell prints three
    // lines in the order they are read below, then becomes a cat that lasts until its stdin
    // closes.
    const std::string command = Quote(script) + " --readers " + std::to_string(readers) + " --build " +
                                Quote(ZELVSC_BUILD_DIR) + " " + labArguments +
                                " -- /bin/sh -c 'printf \"%s\\n%s\\n%s\\n\" \"$ZELVSC_ROOT\" \"$ZELVSC_LAB_BIN\" "
                                "\"$PCSCLITE_CSOCK_NAME\"; exec cat >/dev/null'";
    m_nPid = ::fork();
    if (m_nPid == 0) {
        ::dup2(toLab[0], 0);
        ::dup2(fromLab[1], 1);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toLab[0]);
    ::close(fromLab[1]);
    m_hInput = toLab[1];
    FILE* in = ::fdopen(fromLab[0], "r");
    if (!in) return;
    // Blocks until the lab runs its command or ends. If it ends early, the lines stay empty and
    // the lab is not ready.
    m_strRoot = ReadLine(in);
    m_strBin = ReadLine(in);
    m_strSocket = ReadLine(in);
    std::fclose(in);
    if (m_strRoot.empty() || m_strSocket.empty()) return;

    ::setenv("ZELVSC_ROOT", m_strRoot.c_str(), 1);
    ::setenv("ZELVSC_DEVDIR", (m_strRoot + "/dev").c_str(), 1);
    ::unlink(link.c_str());
    // The old link is removed first, because symlink fails when the path exists.
    m_bReady = ::symlink(m_strSocket.c_str(), link.c_str()) == 0;
}

CLab::~CLab() {
    // Closing the input ends the cat and with it the lab's command. It has to come before the
    // wait, which would otherwise never return.
    if (m_hInput >= 0) ::close(m_hInput);
    if (m_nPid > 0) {
        int status = 0;
        while (::waitpid(m_nPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::unlink(ProcessSocketLink().c_str());
}

int CLab::Run(const std::string& command, std::string* output) const {
    // The variables name this lab's real socket rather than the link, so commands still reach
    // pcscd after DetachPcsc.
    const std::string full = "ZELVSC_ROOT=" + Quote(m_strRoot) + " ZELVSC_DEVDIR=" + Quote(m_strRoot + "/dev") +
                             " PCSCLITE_CSOCK_NAME=" + Quote(m_strSocket) + " ZELVSC_LAB_BIN=" + Quote(m_strBin) +
                             "; export ZELVSC_ROOT ZELVSC_DEVDIR PCSCLITE_CSOCK_NAME ZELVSC_LAB_BIN; " +
                             "exec </dev/null; " + command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> chunk{};
    std::size_t got;
    std::string text;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) text.append(chunk.data(), got);
    // The output is read to its end first, so the command cannot block on a full pipe while pclose
    // waits for it.
    int status = ::pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only the path goes, so new connections fail while those already open carry on.
void CLab::DetachPcsc() const { ::unlink(ProcessSocketLink().c_str()); }

bool CLab::AttachPcsc() const {
    ::unlink(ProcessSocketLink().c_str());
    return ::symlink(m_strSocket.c_str(), ProcessSocketLink().c_str()) == 0;
}

bool CLab::RestartPcscd() const {
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        return text;
    };
    // Read before the signal is sent, or a quick restart could go unnoticed and the loop would
    // wait in vain.
    const std::string before = read(m_strRoot + "/run/pcscd.generation");
    const std::string pid = read(m_strRoot + "/run/pcscd-supervisor.pid");
    // A missing pid file reads as an empty string and is reported as failure.
    if (pid.empty() || ::kill(std::atoi(pid.c_str()), SIGHUP) != 0) return false;
    // Up to 10 s, as long as the lab waits for a pcscd to answer: a loaded
    // machine or a sanitizer build starts pcscd slowly.
    for (int i = 0; i < 2000; ++i) {
        if (read(m_strRoot + "/run/pcscd.generation") != before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
