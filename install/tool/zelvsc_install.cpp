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

namespace {

std::u16string Widen(const char* text) {
    // File names are UTF-8; the installer takes UTF-16.
    std::u16string out;
    std::string in(text);
    for (size_t i = 0; i < in.size();) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        char32_t c = b;
        size_t len = 1;
        if (b >= 0xC0 && b < 0xE0 && i + 1 < in.size()) c = ((b & 0x1F) << 6) | (in[i + 1] & 0x3F), len = 2;
        else if (b >= 0xE0 && b < 0xF0 && i + 2 < in.size())
            c = ((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F), len = 3;
        else if (b >= 0xF0 && i + 3 < in.size())
            c = ((b & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) | ((in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F),
            len = 4;
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return out;
}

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
        installer.InstallDevice(Widen(argv[2]).c_str());
        return zelvsc::ListVirtualReaderDevices().size() > before ? 0 : 1;
    }
    if (std::strcmp(argv[1], "remove") == 0 && argc == 2) {
        installer.RemoveDevices();
        return zelvsc::ListVirtualReaderDevices().empty() ? 0 : 1;
    }
    return Usage();
}
