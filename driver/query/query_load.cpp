#include "query_load.h"
#include "platform/hex.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/CDriverCom.h"
#include "driver/DriverAccess.h"
#include "platform/cmdline.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: zelvsc-query                           versions and reader names\n"
                 "       zelvsc-query --load-card READER ATR    insert a card, e.g. 0 \"3B 02 14 50\"\n");
    return 2;
}

// Pairs of hex digits; blanks and tabs may stand between (never inside) bytes.
std::optional<std::vector<BYTE>> ParseAtr(std::string_view text) {
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return std::nullopt;
        int high = zelvsc::HexDigitValue(text[i]), low = zelvsc::HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<BYTE>(high * 16 + low));
        i += 2;
    }
    if (bytes.empty() || bytes.size() > kDriverMaxAtr) return std::nullopt;
    return bytes;
}

}  // namespace

int RunQueryOption(int argc, char** argv) {
    enum : int { kLoadCard = 0x200 };
    static const std::vector<zelvsc::OptionSpec> kOptions = {{"load-card", 0, true, kLoadCard}};
    // --load-card READER (its value) and then the ATR, the one operand.
    const char* readerText = nullptr;
    std::vector<const char*> operands;
    zelvsc::OptionScanner scanner(argc, argv, kOptions);
    for (zelvsc::OptionItem item = scanner.Next(); item.kind != zelvsc::OptionItem::End; item = scanner.Next()) {
        if (item.kind == zelvsc::OptionItem::Operand) operands.push_back(item.value);
        else if (item.kind == zelvsc::OptionItem::Option && !readerText) readerText = item.value;
        else {
            if (item.kind == zelvsc::OptionItem::Unknown)
                std::fprintf(stderr, "zelvsc-query: unknown option %s\n", item.spelling.c_str());
            return Usage();
        }
    }
    if (!readerText || operands.size() != 1) return Usage();
    const char* atrText = operands.front();
    const auto reader = zelvsc::ParseDecimal(readerText, 0, 0xFFFFFFFFul);
    auto atr = ParseAtr(atrText);
    if (!reader) {
        std::fprintf(stderr, "zelvsc-query: not a reader number: %s\n", readerText);
        return 2;
    }
    if (!atr) {
        std::fprintf(stderr, "zelvsc-query: the ATR must be 1 to %u bytes in hex: %s\n", kDriverMaxAtr, atrText);
        return 2;
    }
    LoadCardRequest request;
    request.readerIndex = static_cast<DWORD>(*reader);
    request.atr = *atr;
    std::vector<BYTE> bytes = request.Build();
    CDriverCom com;
    if (com.LoadCard(bytes.data(), static_cast<DWORD>(bytes.size())) != 0) {
        if (com.GetOpenError() == ERROR_ACCESS_DENIED) {
            std::fprintf(stderr, "zelvsc-query: %s\n", zelvsc::driver::AccessDeniedReason().c_str());
            return 1;
        }
        std::fprintf(stderr, "zelvsc-query: the driver on \\\\.\\%s did not take the card for reader %u\n",
                     kDriverDeviceName, static_cast<unsigned>(*reader));
        return 1;
    }
    return 0;
}
