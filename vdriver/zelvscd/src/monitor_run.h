#pragma once
// One monitoring run: the process that started it, the readers it holds and
// the reports its reads have not taken yet. A run that has stopped stays
// until its process starts again (or another run takes its readers), so that
// its reads get what is left and then the end report.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace zelvsc::daemon {

class MonitorRun {
public:
    // allReaders: the run of START_MONITOR, which holds every reader served,
    // now or after a reload; otherwise readerMask names the readers held.
    MonitorRun(std::uint64_t id, pid_t owner, bool allReaders, std::uint32_t readerMask)
        : m_id(id), m_owner(owner), m_allReaders(allReaders), m_readerMask(allReaders ? ~0u : readerMask) {}

    std::uint64_t Id() const { return m_id; }
    pid_t Owner() const { return m_owner; }
    bool AllReaders() const { return m_allReaders; }
    std::uint32_t ReaderMask() const { return m_readerMask; }
    bool Holds(std::uint32_t reader) const { return reader < 32 && (m_readerMask >> reader & 1u); }
    bool Active() const { return m_active; }
    void Stop() { m_active = false; }

    // Reports not yet read, oldest first.
    std::deque<std::vector<std::uint8_t>>& Reports() { return m_reports; }
    const std::deque<std::vector<std::uint8_t>>& Reports() const { return m_reports; }
    // What the reports take, each counted with its bookkeeping, and room held
    // for the reports of records put in rings.
    std::size_t reportBytes = 0;
    std::size_t heldBytes = 0;

private:
    std::uint64_t m_id;
    pid_t m_owner;
    bool m_allReaders;
    std::uint32_t m_readerMask;
    bool m_active = true;
    std::deque<std::vector<std::uint8_t>> m_reports;
};

}  // namespace zelvsc::daemon
