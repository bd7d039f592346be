#include "util/CUtil.h"

#include "platform/codepage.h"

namespace {

BYTE HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<BYTE>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<BYTE>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<BYTE>(c - 'a' + 10);
    return 0;
}

void PutU32(std::vector<BYTE>& out, std::size_t offset, DWORD value) {
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

CUtil::~CUtil() = default;

std::string CUtil::SplitHexToken(std::string_view token) {
    std::string out;
    out.reserve(token.size() + 1);
    while (!token.empty()) {
        if (token.size() == 1) {
            out.push_back('0');
            out.push_back(token[0]);
            break;
        }
        out.append(token.substr(0, 2));
        token.remove_prefix(2);
    }
    return out;
}

void CUtil::ParseHex(std::string_view text, DWORD* pnCount, std::vector<BYTE>* pBytes) {
    if (pnCount) *pnCount = 0;
    if (!pBytes) return;
    std::string joined;
    joined.reserve(text.size() + 1);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t blank = text.find(' ', start);
        if (blank == std::string_view::npos) blank = text.size();
        joined += SplitHexToken(text.substr(start, blank - start));
        start = blank + 1;
    }
    pBytes->assign(joined.size() / 2, 0);
    for (std::size_t i = 0; i < pBytes->size(); ++i)
        (*pBytes)[i] = static_cast<BYTE>(16 * HexValue(joined[2 * i]) + HexValue(joined[2 * i + 1]));
    if (pnCount) *pnCount = static_cast<DWORD>(pBytes->size());
}

std::vector<BYTE> CUtil::ParseHex(std::string_view text) {
    std::vector<BYTE> bytes;
    ParseHex(text, nullptr, &bytes);
    return bytes;
}

std::string CUtil::FormatHex(const BYTE* pData, std::size_t nCount) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    if (!pData || nCount == 0) return out;
    out.reserve(nCount * 3);
    for (std::size_t i = 0; i < nCount; ++i) {
        if (i) out.push_back(' ');
        out.push_back(kDigits[pData[i] >> 4]);
        out.push_back(kDigits[pData[i] & 0x0F]);
    }
    return out;
}

std::string CUtil::FormatHex(const std::vector<BYTE>& data) { return FormatHex(data.data(), data.size()); }

std::string CUtil::ToNarrow(std::u16string_view text) { return zelvsc::WideToAnsi(text); }

std::u16string CUtil::ToWide(std::string_view text) { return zelvsc::AnsiToWide(text); }

std::vector<BYTE> CUtil::ToDriverRecord(DWORD nReaderIndex, const CommandRecord* pRecord) {
    if (!pRecord || pRecord->data.empty()) return {};
    const std::size_t length = pRecord->data.size() + 12;
    std::vector<BYTE> out(length);
    PutU32(out, 0, static_cast<DWORD>(length));
    PutU32(out, 4, nReaderIndex);
    PutU32(out, 8, pRecord->cmdId);
    std::copy(pRecord->data.begin(), pRecord->data.end(), out.begin() + 12);
    return out;
}
