#pragma once
// The Time cell of the history: "%02d:%02d:%02d.%03d" of the entry's hours,
// minutes, seconds and milliseconds (the date is not shown).

#include <string>

#include "platform/systime.h"

std::u16string FormatHistoryTime(const SYSTEMTIME& time);
