#pragma once
// The time of day in the Win32 SYSTEMTIME form, with milliseconds.

#include "platform/wintypes.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1 to 12
    WORD wDayOfWeek;  // 0 Sunday to 6 Saturday
    WORD wDay;        // 1 to 31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// Local time (the process's time zone, TZ honoured).
void GetLocalTime(SYSTEMTIME* time);
// Coordinated universal time.
void GetSystemTime(SYSTEMTIME* time);
