// zelvsc-query: asks the running driver for its version and reader names,
// through CDriverCom as the manager does. Exit 1 when the driver does not
// answer or refuses this user (then it says why).

#include <cstdio>
#include <string>

#include "driver/CDriverCom.h"
#include "driver/DriverAccess.h"
#include "query_load.h"
#include "vdriver/control_wire.h"

namespace {

std::string Ascii(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return RunQueryOption(argc, argv);
    CDriverCom com;
    std::u16string version;
    if (com.QueryVersion(&version) != 0) {
        if (com.GetOpenError() == ERROR_ACCESS_DENIED)
            std::fprintf(stderr, "zelvsc-query: %s\n", zelvsc::driver::AccessDeniedReason().c_str());
        else std::fprintf(stderr, "zelvsc-query: the driver does not answer on \\\\.\\%s\n", kDriverDeviceName);
        return 1;
    }
    std::printf("version: %s\n", Ascii(version).c_str());
    for (DWORD index = 0; index < 16; ++index) {
        std::u16string name = com.QueryReaderName(index);
        if (name.empty()) break;
        std::printf("reader %u: %s\n", index, Ascii(name).c_str());
    }
    return 0;
}
