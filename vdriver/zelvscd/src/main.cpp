// zelvscd: the user-space virtual smart-card reader driver.

#include <sys/resource.h>

#include <cstdlib>

#include "log.h"
#include "options.h"
#include "server.h"

int main(int argc, char** argv) {
    using namespace zelvsc::daemon;
    Options options;
    switch (ParseOptions(argc, argv, options)) {
    case ParseOutcome::ExitOk: return 0;
    case ParseOutcome::ExitError: return 2;
    case ParseOutcome::Run: break;
    }
    SetVerbose(options.verbose);
    if (!options.deviceDir.empty()) ::setenv("ZELVSC_DEVDIR", options.deviceDir.c_str(), 1);

    // Every connection is a descriptor: allow as many as the hard limit does.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    Server server(std::move(options));
    return server.Run();
}
