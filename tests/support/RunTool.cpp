/*
 * Forks a child that runs the program with its output and error streams sent to two files in a
 * temporary folder, while the parent polls for its end and kills it at the time limit. The files
 * are read only after the child has been reaped, and the folder goes when the function returns.
 */
#include "zelvsc_test/RunTool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "zelvsc_test/TempDir.h"

namespace zelvsc::test {

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env, int seconds) {
    TempDir dir("zelvsc-tool-");
    const std::string outPath = dir.path() + "/out", errPath = dir.path() + "/err";
    ToolRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Status 126 means the streams could not be opened and 127 that the program could not be
        // started; a program's own exit with these numbers looks the same.
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // putenv keeps the pointer itself; the strings live in the child's copy of memory until
        // execv replaces it.
        for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // A failed fork gives the default result: status -1 and no text.
    if (pid < 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The status now tells of a signal, so the result below is -1.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadWhole(outPath);
    run.err = ReadWhole(errPath);
    return run;
}

}  // namespace zelvsc::test
