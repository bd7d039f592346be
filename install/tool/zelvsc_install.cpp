// zelvsc-install install <full path of INF> | remove
//
// Runs the manager's install and remove steps without the manager. The steps
// themselves are silent; the tool says on stderr why one failed, and its exit
// status says whether the state afterwards is what was asked for (one more
// virtual reader, or none left).

#include <cstdio>
#include <cstring>
#include <string>

#include "install/CInstallFunct.h"
#include "platform/devinst.h"
#include "platform/registry.h"
#include "platform/utf.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: zelvsc-install install <full path of ZelVirtReader.inf>\n"
                 "       zelvsc-install remove\n");
    return 2;
}

// Why an install or removal failed, in words.
std::string Reason(DWORD error, const char* infPath) {
    std::string hive = zelvsc::MachineHivePath();
    switch (error) {
    case zelvsc::kErrorReaderLimit:
        return std::to_string(zelvsc::kMaxVirtualReaders) +
               " virtual readers are installed, the most pcscd can hold: no more can be added";
    case ERROR_ACCESS_DENIED:
        return "may not write the machine registry " + hive + " (installing and removing need root)";
    case zelvsc::kErrorPcscdNotBack:
        return std::string(infPath ? "the virtual reader is installed" : "the virtual readers are removed") +
               ", but pcscd did not come back: " + zelvsc::SystemPcscdProblem();
    case ERROR_CANTREAD: return "cannot read the machine registry " + hive + ": it is not a valid hive";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return infPath ? std::string("cannot read ") + infPath + ", or the plugin or daemon it names beside it"
                       : std::string("a file is missing");
    default: break;
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(error));
    if (infPath) return std::string("cannot install the virtual reader from ") + infPath + " (error " + code + ")";
    return std::string("cannot remove the virtual readers (error ") + code + ")";
}

int Failed(DWORD error, const char* infPath) {
    std::fprintf(stderr, "zelvsc-install: %s\n", Reason(error, infPath).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    CInstallFunct installer;
    if (std::strcmp(argv[1], "install") == 0 && argc == 3) {
        if (!installer.InstallDevice(zelvsc::Utf8ToUtf16(argv[2]).c_str())) return Failed(GetLastError(), argv[2]);
        return 0;
    }
    if (std::strcmp(argv[1], "remove") == 0 && argc == 2) {
        if (!installer.RemoveDevices()) return Failed(GetLastError(), nullptr);
        std::vector<zelvsc::VirtualReaderDevice> left;
        DWORD error = zelvsc::ReadVirtualReaderDevices(left);
        if (error != ERROR_SUCCESS) return Failed(error, nullptr);
        if (!left.empty()) {
            std::fprintf(stderr, "zelvsc-install: %zu virtual reader(s) are left\n", left.size());
            return 1;
        }
        return 0;
    }
    return Usage();
}
