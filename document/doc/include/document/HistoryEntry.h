#pragma once
// One message of the document's history: when it was logged (local time) and
// its text. Owned by the document's history list.

#include <memory>
#include <string>
#include <vector>

#include "platform/systime.h"

struct HistoryEntry {
    SYSTEMTIME time{};
    std::u16string text;
};

// Oldest first; entries are only appended, and freed all together.
using HistoryList = std::vector<std::unique_ptr<HistoryEntry>>;
