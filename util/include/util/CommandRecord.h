#pragma once
// One command for the driver's virtual card, and the document's list of them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum CommandType : std::uint32_t {
    TypeDataOut = 0,
    TypeEject = 1,
    TypeLoad = 2,
    TypeUnknown = 0xFFFF,
};

enum CommandStatus : std::uint32_t {
    StatusProcessed = 0,  // "Process"
    StatusPending = 1,    // "Not process"
    StatusLoaded = 2,     // "Data load"
};

struct CommandRecord {
    std::int32_t readerIndex = -1;  // reader it was last handed to; -1 when never
    std::uint32_t cmdId = 0;
    std::uint32_t dataType = TypeDataOut;
    std::uint32_t status = StatusLoaded;
    std::u16string description;
    std::vector<std::uint8_t> data;

    std::uint32_t dataSize() const { return static_cast<std::uint32_t>(data.size()); }
};

// Owns its records; views keep plain pointers to them.
using CommandList = std::vector<std::unique_ptr<CommandRecord>>;
