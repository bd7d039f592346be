#include "ui/HistoryText.h"

#include <cstdio>

std::u16string FormatHistoryTime(const SYSTEMTIME& t) {
    // 260 characters, as the cell's buffer; the longest text is far shorter.
    char buf[260];
    int n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    std::u16string out;
    for (int i = 0; i < n && i < static_cast<int>(sizeof buf) - 1; ++i) out.push_back(static_cast<char16_t>(buf[i]));
    return out;
}
