/*
 * Turns the trace-file layer's lists of record pointers into plain Rec values that tests can write
 * down, compare and print. WriteRecs goes from values to text, and ReadText and ReadFile go back
 * through the layer's callbacks. The readers copy the records inside the callback, so nothing they
 * return points into the list.
 */
#pragma once
// Plain records for comparing what the trace-file layer writes and reads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "zelvsc_test/TempDir.h"
#include "tracefile/DataInfo.h"
#include "tracefile/ListText.h"

struct Rec {
    std::uint32_t cmdId = 0;
    std::uint32_t dataType = 0;
    std::string data;
    std::string description;
    bool operator==(const Rec&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rec& r) {
    os << "{" << r.cmdId << ", " << r.dataType << ", \"" << r.data << "\", \"";
    // The unsigned type matters: as a signed char, byte E9 would be negative and print as
    // \xffffffe9 instead of \xe9.
    for (unsigned char c : r.description) {
        if (c >= 0x20 && c < 0x7F) os << c;
        else os << "\\x" << std::hex << int(c) << std::dec;
    }
    return os << "\"}";
}

inline std::vector<Rec> ToRecs(const Zelnora1__DataInfoList& list) {
    std::vector<Rec> out;
    for (const auto* p : list.DataInfo) out.push_back({p->CmdId, p->DataType, p->Data, p->Description});
    return out;
}

using ListWriter = std::optional<std::string> (*)(const Zelnora1__DataInfoList&);

// Writes recs as the program does: records it made itself, deleted after.
inline std::string WriteRecs(const std::vector<Rec>& recs, ListWriter write = zelvsc::WriteListText) {
    // The list holds bare pointers, so these owners must outlive the call to write. Each record
    // has its own allocation and keeps its address when the vector grows.
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> owned;
    Zelnora1__DataInfoList list;
    for (const Rec& r : recs) {
        owned.push_back(std::make_unique<Zelnora1__DataInfoType>());
        owned.back()->CmdId = r.cmdId;
        owned.back()->DataType = r.dataType;
        owned.back()->Data = r.data;
        owned.back()->Description = r.description;
        list.DataInfo.push_back(owned.back().get());
    }
    auto text = write(list);
    return text ? *text : std::string("<write failed>");
}

inline std::vector<Rec> ReadText(const std::string& text) {
    std::vector<Rec> out;
    // If the callback is not run, the result is simply empty.
    zelvsc::ReadListText(text, [&](const Zelnora1__DataInfoList& list) { out = ToRecs(list); });
    return out;
}

inline std::optional<std::vector<Rec>> ReadFile(const std::filesystem::path& path) {
    std::vector<Rec> out;
    // No value means that ReadListFile returned false; a file that was read but held no records
    // gives an empty vector.
    if (!zelvsc::ReadListFile(path.string(), [&](const Zelnora1__DataInfoList& list) { out = ToRecs(list); }))
        return std::nullopt;
    return out;
}

// A fresh temporary folder, removed with everything in it; its path as a
// std::filesystem::path.
class TempDir {
public:
    std::filesystem::path path() const { return dir_.path(); }

private:
    zelvsc::test::TempDir dir_{"zel-trace-"};
};
