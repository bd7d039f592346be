#pragma once
// What the command list shows of a record beyond the record itself: the
// status a monitoring update last wrote and the command APDU that consumed
// it. Kept per record in one open-addressed table of 16-byte slots, the
// commands' bytes in one shared arena of large blocks, so that a consumed
// record costs a slot and its command's bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct CommandRecord;

class CCmdRowStates {
public:
    // Status values beyond CommandStatus: the cell stays empty.
    static constexpr std::uint32_t kNoStatus = 3;

    struct State {
        std::uint32_t status = kNoStatus;
        std::span<const std::uint8_t> command;  // valid until the table changes
    };

    // Whether the record has a state, and which.
    bool Find(const CommandRecord* pRecord, State* pState) const;
    // Sets the status and keeps the command as it is (none for a new entry).
    void SetStatus(const CommandRecord* pRecord, std::uint32_t status);
    // Sets the status and the command; an empty command clears it.
    void Set(const CommandRecord* pRecord, std::uint32_t status, std::span<const std::uint8_t> command);
    void Erase(const CommandRecord* pRecord);
    void Clear();
    std::size_t Size() const { return m_count; }
    // Bytes held by the table and the arena.
    std::size_t HeldBytes() const;

private:
    struct Slot {
        const CommandRecord* key = nullptr;
        // status (2 bits) | command length (18 bits) | arena position (44 bits)
        std::uint64_t value = 0;
    };
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 18;
    std::size_t IndexOf(const CommandRecord* pRecord) const;
    Slot* Lookup(const CommandRecord* pRecord) const;
    Slot& Insert(const CommandRecord* pRecord);
    void Grow();
    std::uint64_t Store(std::span<const std::uint8_t> command);
    std::span<const std::uint8_t> Bytes(std::uint64_t value) const;
    void Release(std::uint64_t value);
    void Compact();

    std::unique_ptr<Slot[]> m_slots;
    std::size_t m_capacity = 0;  // a power of two, or 0
    std::size_t m_count = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_blocks;
    std::size_t m_blockUsed = 0;  // bytes used in the last block
    std::size_t m_liveBytes = 0;
    std::size_t m_deadBytes = 0;
};
