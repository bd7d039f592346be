#include "plugin/link_table.h"

#include <cstring>

namespace zelvsc::plugin {

std::optional<std::uint32_t> ParseDeviceName(const char* deviceName) {
    static constexpr char kPrefix[] = "zelvsc:";
    if (!deviceName || std::strncmp(deviceName, kPrefix, sizeof(kPrefix) - 1) != 0) return std::nullopt;
    const char* digits = deviceName + sizeof(kPrefix) - 1;
    if (!*digits) return std::nullopt;
    std::uint32_t value = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9' || p - digits >= 5) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    }
    if (value > 0xFFFF) return std::nullopt;
    return value;
}

void LinkTable::Open(std::uint64_t lun, std::uint32_t reader, const std::string& socketPath) {
    std::lock_guard lock(m_mtx);
    if (m_links.count(lun)) return;
    m_links.emplace(lun, std::make_shared<CardLink>(socketPath, reader));
}

void LinkTable::Close(std::uint64_t lun) {
    std::shared_ptr<CardLink> link;
    {
        std::lock_guard lock(m_mtx);
        auto it = m_links.find(lun);
        if (it == m_links.end()) return;
        link = std::move(it->second);
        m_links.erase(it);
    }
    link->Wake();
}

std::shared_ptr<CardLink> LinkTable::Find(std::uint64_t lun) {
    std::lock_guard lock(m_mtx);
    auto it = m_links.find(lun);
    return it == m_links.end() ? nullptr : it->second;
}

std::size_t LinkTable::GetCount() {
    std::lock_guard lock(m_mtx);
    return m_links.size();
}

}  // namespace zelvsc::plugin
