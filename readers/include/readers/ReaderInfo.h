#pragma once
// One virtual reader as the reader list keeps it. The list owns the record;
// the record owns its texts.

#include <cstdint>
#include <string>

struct ReaderInfo {
    std::u16string name;      // PC/SC name as the driver reports it: "<vendor> <type> <unit>"
    std::u16string vendor;    // manufacturer of the device's driver: "Zelnora"
    std::u16string product;   // driver description without "Zelnora ": "Virtual Card Reader V1"
    std::u16string regPath;   // device instance ID: the key below SYSTEM\CurrentControlSet\Enum\ in HKLM
    std::u16string service;   // the key's "Service" value; empty when it cannot be read
    std::uint32_t index = 0;  // position in the list when added: the driver's number for the reader
};
