#pragma once
// The file form of a command list put together by plain appends, for the
// benchmarks' floors of Save: the least work that makes the same bytes.

#include <string>

#include "tracefile/DataInfo.h"

namespace zelvsc::bench {

// The file form of list put together by plain appends, for the records this
// benchmark makes (non-empty fields; descriptions of ASCII and Latin-1
// bytes, with '&'), as the runtime writes them.
inline std::string PlainFileForm(const Zelnora1__DataInfoList& list) {
    std::string out;
    out.reserve(list.DataInfo.size() * 160 + 256);
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ListCmd xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
        "envelope/\" xmlns:Zelnora1=\"http://www.zelnora.com/2000/DataType\">";
    for (const Zelnora1__DataInfoType* info : list.DataInfo) {
        out += "<DataInfo><CmdId>";
        out += std::to_string(info->CmdId);
        out += "</CmdId><DataType>";
        out += std::to_string(info->DataType);
        out += "</DataType><Data>";
        out += info->Data;
        out += "</Data><Description>";
        for (unsigned char c : info->Description) {
            if (c == '&') {
                out += "&amp;";
            } else if (c == '<') {
                out += "&lt;";
            } else if (c == '>') {
                out += "&gt;";
            } else if (c >= 0x80) {  // a Latin-1 byte, in UTF-8
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(c);
            }
        }
        out += "</Description></DataInfo>";
    }
    out += "</ListCmd>";
    return out;
}

}  // namespace zelvsc::bench
