// zelvsc-install install <full path of INF> | remove
//
// Runs the manager's install and remove steps without the manager. The steps
// themselves are silent; the exit status says whether the state afterwards is
// what was asked for (an installed virtual reader, or none left).

#include <cstdio>
#include <cstring>
#include <string>

#include "install/CInstallFunct.h"
#include "platform/devinst.h"
#include "platform/utf.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: zelvsc-install install <full path of ZelVirtReader.inf>\n"
                         "       zelvsc-install remove\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    CInstallFunct installer;
    if (std::strcmp(argv[1], "install") == 0 && argc == 3) {
        size_t before = zelvsc::ListVirtualReaderDevices().size();
        installer.InstallDevice(zelvsc::Utf8ToUtf16(argv[2]).c_str());
        return zelvsc::ListVirtualReaderDevices().size() > before ? 0 : 1;
    }
    if (std::strcmp(argv[1], "remove") == 0 && argc == 2) {
        installer.RemoveDevices();
        return zelvsc::ListVirtualReaderDevices().empty() ? 0 : 1;
    }
    return Usage();
}
