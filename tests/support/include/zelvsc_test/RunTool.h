#pragma once
// Runs one of the system's programs as a user would, and keeps what it said.

#include <string>
#include <vector>

namespace zelvsc::test {

struct ToolRun {
    int status = -1;  // the exit status; -1 when it did not exit (killed after the limit, or a signal)
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs args[0] with the rest as its arguments, the environment of this
// process plus `env` ("NAME=value"), standard input empty, for at most
// `seconds` seconds.
ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, int seconds = 20);

}  // namespace zelvsc::test
