#pragma once
// The reader plugin's readers: pcscd's logical unit number to the link of
// the virtual reader opened on it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plugin/card_link.h"

namespace zelvsc::plugin {

// The reader number of a pcscd DEVICENAME "zelvsc:N" (N decimal, 0 to
// 65535, no sign, no blanks); nothing for any other text.
std::optional<std::uint32_t> ParseDeviceName(const char* deviceName);

class LinkTable {
public:
    // Opens the link of a reader on the logical unit; a unit opened twice
    // keeps its first link. The daemon need not be running.
    void Open(std::uint64_t lun, std::uint32_t reader, const std::string& socketPath);
    // Closes the unit's link; the link lives on while a caller still holds it.
    void Close(std::uint64_t lun);
    // The unit's link, or null when the unit was never opened.
    std::shared_ptr<CardLink> Find(std::uint64_t lun);
    std::size_t GetCount();

private:
    std::mutex m_mtx;
    std::map<std::uint64_t, std::shared_ptr<CardLink>> m_links;
};

}  // namespace zelvsc::plugin
