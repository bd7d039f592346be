#pragma once
// Stateless conversions shared by the system: hex text to bytes and back,
// UTF-16 to the ANSI code page and back, and command records to their XML
// and driver forms. Any instance serves; create one where you need it.
//
// Hex text: each byte is two upper-case hex digits, bytes separated by one
// blank, no blank before the first or after the last; no bytes give "".

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"
#include "util/CommandRecord.h"

class Zelnora1__DataInfoType;

class CUtil {
public:
    virtual ~CUtil();

    // Parses hex text. *pnCount is set to 0 first; when pBytes is null
    // nothing else happens. Otherwise *pBytes receives exactly the parsed
    // bytes (possibly none) and *pnCount their number. Tokens are split at
    // blanks (0x20) only, each cut into pairs by SplitHexToken; characters
    // that are no hex digits count as 0.
    void ParseHex(std::string_view text, DWORD* pnCount, std::vector<BYTE>* pBytes);
    std::vector<BYTE> ParseHex(std::string_view text);

    // One token cut into pairs from its start; a lone last character gets a
    // "0" in front of it. The result always has an even length.
    std::string SplitHexToken(std::string_view token);

    // "%02X" per byte, blank-separated. Null or no bytes give "".
    std::string FormatHex(const BYTE* pData, std::size_t nCount);
    std::string FormatHex(const std::vector<BYTE>& data);

    // Narrow text is in the ANSI code page (platform/codepage.h); characters
    // it cannot represent become '?'.
    std::string ToNarrow(std::u16string_view text);
    std::u16string ToWide(std::string_view text);

    // The DriverCommandRecord for one command: length 12 + n, reader index,
    // cmdId, then the n data bytes. Empty (nothing to send) when the record
    // is null or has no data.
    std::vector<BYTE> ToDriverRecord(DWORD nReaderIndex, const CommandRecord* pRecord);

    // The serialisable form of a record and back; null for a null argument.
    // The caller owns the result. The serialisable form belongs to the
    // trace-file layer, which builds these two: a program that calls them
    // links zel_tracefile (zel_util itself has no gSOAP).
    Zelnora1__DataInfoType* ToDataInfo(const CommandRecord* pRecord);
    CommandRecord* FromDataInfo(const Zelnora1__DataInfoType* pInfo);
};
