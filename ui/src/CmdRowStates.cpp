/*
 * Keeps a status and optional command bytes per record in an open-addressed hash table keyed by
 * the record's address. Each slot packs status, length and position into one 64-bit value; the
 * bytes themselves sit in fixed-size blocks that are only appended to. Replaced or erased bytes
 * are merely counted as dead, until a later Store finds enough of them and compacts the blocks.
 * Records are never dereferenced here, only their addresses compared.
 */
#include "ui/CmdRowStates.h"

#include <algorithm>
#include <cstring>

namespace {

// The low 44 bits hold the position, the next 18 the length and the top 2 the status, 64 in all.
// The longest command is therefore 262143 bytes.
constexpr unsigned kLengthBits = 18;
constexpr unsigned kPositionBits = 44;
constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << kLengthBits) - 1;
constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << kPositionBits) - 1;

std::uint32_t StatusOf(std::uint64_t value) { return static_cast<std::uint32_t>(value >> 62); }
std::size_t LengthOf(std::uint64_t value) { return static_cast<std::size_t>((value >> kPositionBits) & kLengthMask); }
std::uint64_t PositionOf(std::uint64_t value) { return value & kPositionMask; }
std::uint64_t Pack(std::uint32_t status, std::size_t length, std::uint64_t position) {
    // Larger statuses are clamped to kNoStatus before the shift, which would otherwise drop their
    // high bits and yield a different status.
    return (static_cast<std::uint64_t>(std::min<std::uint32_t>(status, CCmdRowStates::kNoStatus)) << 62) |
           (static_cast<std::uint64_t>(length) << kPositionBits) | position;
}

}  // namespace

std::size_t CCmdRowStates::IndexOf(const CommandRecord* pRecord) const {
    auto bits = reinterpret_cast<std::uintptr_t>(pRecord);
    bits ^= bits >> 29;
    bits *= 0x9E3779B97F4A7C15ull;
    // The mask replaces a modulo and works because the capacity is a power of two: 1024, then
    // doubled.
    return static_cast<std::size_t>(bits >> 17) & (m_capacity - 1);
}

CCmdRowStates::Slot* CCmdRowStates::Lookup(const CommandRecord* pRecord) const {
    if (!m_capacity || !pRecord) return nullptr;
    // The probe ends only at the key or an empty slot, so the table must never be completely full;
    // Insert sees to that by growing first.
    for (std::size_t i = IndexOf(pRecord);; i = (i + 1) & (m_capacity - 1)) {
        Slot& slot = m_slots[i];
        if (slot.key == pRecord) return &slot;
        if (!slot.key) return nullptr;
    }
}

// Full at seven eighths: linear probing stays short there with a mixed hash.
void CCmdRowStates::Grow() {
    const std::size_t capacity = m_capacity ? m_capacity * 2 : 1024;
    std::unique_ptr<Slot[]> old = std::move(m_slots);
    const std::size_t oldCapacity = m_capacity;
    m_slots = std::make_unique<Slot[]>(capacity);
    m_capacity = capacity;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
        if (!old[i].key) continue;
        // Every key is placed anew, because its home index depends on the capacity. The values are
        // copied as they are, since positions refer to the blocks and not to slots.
        std::size_t at = IndexOf(old[i].key);
        while (m_slots[at].key) at = (at + 1) & (m_capacity - 1);
        m_slots[at] = old[i];
    }
}

CCmdRowStates::Slot& CCmdRowStates::Insert(const CommandRecord* pRecord) {
    if (Slot* slot = Lookup(pRecord)) return *slot;
    // With 1024 slots, the 897th entry triggers growth (897 * 8 = 7176 > 7168). A capacity of zero
    // also passes the test, so the first insertion allocates the table. Growing moves slots and
    // invalidates earlier Slot references.
    if ((m_count + 1) * 8 > m_capacity * 7) Grow();
    std::size_t at = IndexOf(pRecord);
    while (m_slots[at].key) at = (at + 1) & (m_capacity - 1);
    m_slots[at].key = pRecord;
    m_slots[at].value = Pack(kNoStatus, 0, 0);
    ++m_count;
    return m_slots[at];
}

bool CCmdRowStates::Find(const CommandRecord* pRecord, State* pState) const {
    const Slot* slot = Lookup(pRecord);
    if (!slot) return false;
    if (pState) {
        pState->status = StatusOf(slot->value);
        // The bytes are not copied here: Bytes gives a span into a block, which compaction or
        // Clear frees.
        pState->command = Bytes(slot->value);
    }
    return true;
}

void CCmdRowStates::SetStatus(const CommandRecord* pRecord, std::uint32_t status) {
    if (!pRecord) return;
    Slot& slot = Insert(pRecord);
    // Length and position are carried over, so a stored command survives a change of status.
    slot.value = Pack(status, LengthOf(slot.value), PositionOf(slot.value));
}

void CCmdRowStates::Set(const CommandRecord* pRecord, std::uint32_t status, std::span<const std::uint8_t> command) {
    if (!pRecord) return;
    // An excessive length would spill into the status bits, so the command is cut to what the
    // field can hold.
    if (command.size() > kLengthMask) command = command.first(kLengthMask);
    Slot& slot = Insert(pRecord);
    Release(slot.value);
    // Zero length must be in place before Store: a compaction started there would otherwise copy
    // the released bytes and count them as live again.
    slot.value = Pack(status, 0, 0);
    if (!command.empty()) {
        // Storing may compact the arena, which rewrites the slots' positions
        // but moves no slot.
        const std::uint64_t position = Store(command);
        slot.value = Pack(status, command.size(), position);
    }
}

// Backward-shift deletion keeps every probe run unbroken without tombstones.
void CCmdRowStates::Erase(const CommandRecord* pRecord) {
    Slot* slot = Lookup(pRecord);
    if (!slot) return;
    Release(slot->value);
    std::size_t hole = static_cast<std::size_t>(slot - m_slots.get());
    for (std::size_t i = (hole + 1) & (m_capacity - 1); m_slots[i].key; i = (i + 1) & (m_capacity - 1)) {
        const std::size_t home = IndexOf(m_slots[i].key);
        // The entry may fill the hole when its home is not within (hole, i].
        const bool between = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (!between) {
            m_slots[hole] = m_slots[i];
            hole = i;
        }
    }
    m_slots[hole] = Slot{};
    --m_count;
    // Removing the last entry also frees the table and blocks, dead bytes included.
    if (m_count == 0) Clear();
}

void CCmdRowStates::Clear() {
    m_slots.reset();
    m_capacity = 0;
    m_count = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>>().swap(m_blocks);
    m_blockUsed = 0;
    m_liveBytes = 0;
    m_deadBytes = 0;
}

std::size_t CCmdRowStates::HeldBytes() const { return m_capacity * sizeof(Slot) + m_blocks.size() * kBlockBytes; }

std::uint64_t CCmdRowStates::Store(std::span<const std::uint8_t> command) {
    // Compaction waits until dead bytes exceed both one block and the live bytes, so its copying
    // cost is spread over many stores.
    if (m_deadBytes > kBlockBytes && m_deadBytes > m_liveBytes) Compact();
    // A command never straddles two blocks, which lets Bytes return one contiguous span; the
    // unused tail of the previous block is left behind.
    if (m_blocks.empty() || m_blockUsed + command.size() > kBlockBytes) {
        m_blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes));
        m_blockUsed = 0;
    }
    // Positions number the bytes across all blocks, so dividing by kBlockBytes gives the block and
    // the remainder the offset.
    const std::uint64_t position = (m_blocks.size() - 1) * kBlockBytes + m_blockUsed;
    std::memcpy(m_blocks.back().get() + m_blockUsed, command.data(), command.size());
    m_blockUsed += command.size();
    m_liveBytes += command.size();
    return position;
}

std::span<const std::uint8_t> CCmdRowStates::Bytes(std::uint64_t value) const {
    const std::size_t length = LengthOf(value);
    if (!length) return {};
    const std::uint64_t position = PositionOf(value);
    return {m_blocks[position / kBlockBytes].get() + position % kBlockBytes, length};
}

void CCmdRowStates::Release(std::uint64_t value) {
    const std::size_t length = LengthOf(value);
    // Only the counters change; the caller must then overwrite or remove the slot, or the same
    // bytes would be released twice.
    m_liveBytes -= length;
    m_deadBytes += length;
}

// The commands still named move into fresh blocks, in slot order.
void CCmdRowStates::Compact() {
    std::vector<std::unique_ptr<std::uint8_t[]>> old;
    // The old blocks stay owned by this local until every live command has been copied out.
    old.swap(m_blocks);
    m_blockUsed = 0;
    m_liveBytes = 0;
    m_deadBytes = 0;
    for (std::size_t i = 0; i < m_capacity; ++i) {
        Slot& slot = m_slots[i];
        const std::size_t length = LengthOf(slot.value);
        if (!slot.key || !length) continue;
        const std::uint64_t from = PositionOf(slot.value);
        const std::span<const std::uint8_t> bytes(old[from / kBlockBytes].get() + from % kBlockBytes, length);
        if (m_blocks.empty() || m_blockUsed + length > kBlockBytes) {
            m_blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes));
            m_blockUsed = 0;
        }
        const std::uint64_t position = (m_blocks.size() - 1) * kBlockBytes + m_blockUsed;
        std::memcpy(m_blocks.back().get() + m_blockUsed, bytes.data(), length);
        m_blockUsed += length;
        m_liveBytes += length;
        // Only the position changes; status and length are repacked unaltered.
        slot.value = Pack(StatusOf(slot.value), length, position);
    }
}
