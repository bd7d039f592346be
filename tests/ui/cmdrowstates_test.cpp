// The command list's table of what monitoring wrote per record: statuses and
// consuming commands for many records, through growth, removal and the
// arena's compaction.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/CmdRowStates.h"
#include "util/CommandRecord.h"

namespace {

std::vector<std::uint8_t> CommandOf(std::size_t i, std::size_t round) {
    std::vector<std::uint8_t> bytes(1 + (i + round) % 9);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(i * 7 + k + round);
    return bytes;
}

TEST(CmdRowStates, ManyRecordsKeepTheirOwnStateThroughRemovalAndRewrites) {
    constexpr std::size_t kRecords = 50000;
    std::vector<std::unique_ptr<CommandRecord>> records;
    for (std::size_t i = 0; i < kRecords; ++i) records.push_back(std::make_unique<CommandRecord>());
    CCmdRowStates states;
    for (std::size_t i = 0; i < kRecords; ++i) states.SetStatus(records[i].get(), StatusPending);
    EXPECT_EQ(states.Size(), kRecords);
    // Several rounds of consuming: each rewrite leaves the old bytes dead,
    // so the arena compacts along the way.
    constexpr std::size_t kRounds = 6;
    for (std::size_t round = 0; round < kRounds; ++round)
        for (std::size_t i = 0; i < kRecords; ++i) {
            const std::vector<std::uint8_t> command = CommandOf(i, round);
            states.Set(records[i].get(), StatusProcessed, command);
        }
    // Every third goes, every fifth has its command cleared.
    for (std::size_t i = 0; i < kRecords; i += 3) states.Erase(records[i].get());
    for (std::size_t i = 0; i < kRecords; i += 5) states.Set(records[i].get(), StatusPending, {});
    std::size_t kept = 0;
    for (std::size_t i = 0; i < kRecords; ++i) {
        CCmdRowStates::State state;
        const bool found = states.Find(records[i].get(), &state);
        if (i % 3 == 0 && i % 5 != 0) {
            EXPECT_FALSE(found) << i;
            continue;
        }
        ASSERT_TRUE(found) << i;
        ++kept;
        if (i % 5 == 0) {
            EXPECT_EQ(state.status, static_cast<std::uint32_t>(StatusPending)) << i;
            EXPECT_TRUE(state.command.empty()) << i;
        } else {
            EXPECT_EQ(state.status, static_cast<std::uint32_t>(StatusProcessed)) << i;
            const std::vector<std::uint8_t> expected = CommandOf(i, kRounds - 1);
            EXPECT_EQ(std::vector<std::uint8_t>(state.command.begin(), state.command.end()), expected) << i;
        }
    }
    EXPECT_EQ(states.Size(), kept);
    // The arena holds the live commands, not every round's.
    EXPECT_LE(states.HeldBytes(), 2 * kRecords * 16 + 2 * (std::size_t{1} << 18));

    CommandRecord stranger;
    EXPECT_FALSE(states.Find(&stranger, nullptr));
    states.Erase(&stranger);
    EXPECT_EQ(states.Size(), kept);
    states.Clear();
    EXPECT_EQ(states.Size(), 0u);
    EXPECT_EQ(states.HeldBytes(), 0u);
    EXPECT_FALSE(states.Find(records[1].get(), nullptr));
}

TEST(CmdRowStates, EdgeValuesAreKeptOrBounded) {
    CommandRecord record;
    CCmdRowStates states;
    states.SetStatus(nullptr, StatusProcessed);
    EXPECT_EQ(states.Size(), 0u) << "no record, no entry";
    states.SetStatus(&record, 0xFFFFFFFFu);
    CCmdRowStates::State state;
    ASSERT_TRUE(states.Find(&record, &state));
    EXPECT_EQ(state.status, CCmdRowStates::kNoStatus) << "an unknown status shows as none";
    // The longest command an extended APDU can carry, and more.
    const std::vector<std::uint8_t> huge(70000, 0xAB);
    states.Set(&record, StatusProcessed, huge);
    ASSERT_TRUE(states.Find(&record, &state));
    EXPECT_EQ(state.command.size(), huge.size());
    EXPECT_EQ(state.command.back(), 0xAB);
    states.SetStatus(&record, StatusPending);
    ASSERT_TRUE(states.Find(&record, &state));
    EXPECT_EQ(state.command.size(), huge.size()) << "a status alone keeps the command";
    states.Erase(&record);
    EXPECT_FALSE(states.Find(&record, &state));
}

}  // namespace
