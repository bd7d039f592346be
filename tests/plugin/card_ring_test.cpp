// The record ring with both of its sides in one process: the daemon's
// CardRing and the plugin's CardRing (PluginRing here) on one memfd.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "zelvscd/card_ring.h"
#include "plugin/card_ring.h"

using zelvsc::UniqueFd;
using zelvsc::daemon::CardRing;
using PluginRing = zelvsc::plugin::CardRing;
using namespace zelvsc::card;
using Bytes = std::vector<std::uint8_t>;
using Commands = std::vector<Bytes>;

namespace {

struct Pair {
    std::unique_ptr<CardRing> daemon = CardRing::Create();
    PluginRing plugin;
    UniqueFd memory, timer;
    RingShared* view = nullptr;  // a third mapping, for what a plugin could write

    Pair() {
        memory = daemon->TakeFd();
        timer = daemon->TakeTimer();
        EXPECT_TRUE(plugin.Map(memory.Get(), UniqueFd(::dup(timer.Get()))));
        view =
            static_cast<RingShared*>(::mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory.Get(), 0));
    }
    ~Pair() { ::munmap(view, kRingBytes); }

    // Takes with a command of one byte, n; the response or nothing.
    std::optional<Bytes> Take(std::uint8_t n, std::size_t capacity = 258) {
        Bytes response;
        const Bytes command{0x00, 0xB0, n};
        if (!plugin.Take(command.data(), command.size(), capacity, response)) return std::nullopt;
        return response;
    }
    std::uint64_t Word() { return RingControl(*view).load(); }
};

TEST(CardRing, TakesFollowThePublishedOrderAndAreCollectedWithTheirCommands) {
    Pair ring;
    ASSERT_TRUE(ring.daemon->Publish(Bytes{0x61, 0x01}));
    ASSERT_TRUE(ring.daemon->Publish(Bytes{0x62, 0x02}));
    ASSERT_TRUE(ring.daemon->Publish(Bytes{0x63, 0x03}));
    EXPECT_EQ(ring.Take(1), Bytes({0x61, 0x01}));
    EXPECT_EQ(ring.Take(2), Bytes({0x62, 0x02}));

    Commands commands;
    ASSERT_TRUE(ring.daemon->Collect(commands));
    EXPECT_EQ(commands, Commands({{0x00, 0xB0, 1}, {0x00, 0xB0, 2}}));
    EXPECT_EQ(ring.daemon->Outstanding(), 1u);

    // A take arms the daemon's timer once, until the daemon has looked.
    itimerspec armed{};
    ASSERT_EQ(::timerfd_gettime(ring.timer.Get(), &armed), 0);
    EXPECT_TRUE(armed.it_value.tv_sec || armed.it_value.tv_nsec);
    EXPECT_EQ(RingWake(*ring.view).load(), 1u);
    ring.daemon->ClearWake();
    EXPECT_EQ(RingWake(*ring.view).load(), 0u);
}

// Spins until value is round; yields after a while, for a machine whose
// cores are all busy.
void WaitFor(const std::atomic<int>& value, int round) {
    for (int spins = 0; value.load(std::memory_order_acquire) != round; ++spins)
        if (spins > 2000) std::this_thread::yield();
}

TEST(CardRing, ATakeRacingTheDaemonsLookIsCollectedByItOrArmsTheTimerAgain) {
    // The daemon clears the wake flag and then looks at the word; the plugin
    // takes and then sets the flag, arming the timer only when it was clear.
    // Whatever the interleaving, the daemon's look sees the take or the
    // timer is armed for it: a take is never left for the next one.
    Pair ring;
    constexpr int kRounds = 300000;
    std::atomic<int> go{-1}, done{-1};
    std::thread plugin([&] {
        for (int round = 0; round < kRounds; ++round) {
            WaitFor(go, round);
            EXPECT_TRUE(ring.Take(1));
            done.store(round, std::memory_order_release);
        }
    });
    int missed = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(ring.daemon->Publish(Bytes{0x90, 0x00}));
        RingWake(*ring.view).store(1);  // an earlier take's timer is due
        go.store(round, std::memory_order_release);
        ring.daemon->ClearWake();
        Commands commands;
        ASSERT_TRUE(ring.daemon->Collect(commands));
        WaitFor(done, round);
        if (commands.empty() && RingWake(*ring.view).load() == 0) ++missed;
        commands.clear();
        ASSERT_TRUE(ring.daemon->Collect(commands));
    }
    plugin.join();
    EXPECT_EQ(missed, 0);
}

TEST(CardRing, NothingIsTakenAfterATakeBackAndWhatWasNotTakenIsCounted) {
    Pair ring;
    for (std::uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(ring.daemon->Publish(Bytes{0x90, i}));
    EXPECT_TRUE(ring.Take(1));
    Commands commands;
    std::uint32_t untaken = 99;
    ASSERT_TRUE(ring.daemon->TakeBack(commands, untaken));
    EXPECT_EQ(commands, Commands({{0x00, 0xB0, 1}}));
    EXPECT_EQ(untaken, 2u);
    EXPECT_FALSE(ring.Take(2));  // open again, but empty

    // Published again, the next record is the one published now.
    ASSERT_TRUE(ring.daemon->Publish(Bytes{0x6A, 0x82}));
    EXPECT_EQ(ring.Take(3), Bytes({0x6A, 0x82}));
    commands.clear();
    ASSERT_TRUE(ring.daemon->Collect(commands));
    EXPECT_EQ(commands, Commands({{0x00, 0xB0, 3}}));
}

TEST(CardRing, AWordAPluginSawBeforeATakeBackNeverComesBack) {
    // A take prepared against an earlier opening must not succeed later:
    // every open word with something to take is seen once only.
    Pair ring;
    std::set<std::uint64_t> seen;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i <= round % 4; ++i) {
            ASSERT_TRUE(ring.daemon->Publish(Bytes{0x90, 0x00}));
            EXPECT_TRUE(seen.insert(ring.Word()).second) << round;
        }
        if (round % 3 == 0) {
            ASSERT_TRUE(ring.Take(1));
            EXPECT_TRUE(seen.insert(ring.Word()).second || RingWord::Unpack(ring.Word()).avail == 0) << round;
        }
        Commands commands;
        std::uint32_t untaken;
        ASSERT_TRUE(ring.daemon->TakeBack(commands, untaken));
    }
}

TEST(CardRing, TheDaemonAnswersWhatTheRingCannot) {
    Pair ring;
    ASSERT_TRUE(ring.daemon->Publish(Bytes(258, 0x55)));
    EXPECT_FALSE(ring.Take(1, 257));  // the host's buffer is too small: the daemon refuses it
    Bytes response;
    const Bytes longCommand(kRingMaxCommand + 1, 0x01);
    EXPECT_FALSE(ring.plugin.Take(longCommand.data(), longCommand.size(), 258, response));
    EXPECT_FALSE(ring.plugin.Take(nullptr, 0, 258, response));
    EXPECT_FALSE(ring.daemon->Publish(Bytes(kRingMaxResponse + 1, 0x55)));
    EXPECT_FALSE(ring.daemon->Publish(Bytes{}));
    EXPECT_EQ(ring.daemon->Outstanding(), 1u);  // nothing was taken
    EXPECT_EQ(ring.Take(1, 258), Bytes(258, 0x55));

    // A full ring publishes no more.
    Commands commands;
    ASSERT_TRUE(ring.daemon->Collect(commands));
    for (std::uint32_t i = 0; i < kRingSlots; ++i) ASSERT_TRUE(ring.daemon->Publish(Bytes{0x90, 0x00}));
    EXPECT_FALSE(ring.daemon->CanPublish());
    EXPECT_FALSE(ring.daemon->Publish(Bytes{0x90, 0x00}));
}

TEST(CardRing, WhatAPluginCouldNotHaveWrittenBreaksTheRingForGood) {
    struct Case {
        const char* what;
        void (*spoil)(RingShared&);
    } cases[] = {
        {"head beyond what was published",
         [](RingShared& r) {
             RingControl(r).store(RingWord{5, 0, false}.Pack());
         }},
        {"more available than published",
         [](RingShared& r) {
             RingControl(r).store(RingWord{0, 9, false}.Pack());
         }},
        {"a command longer than a slot holds",
         [](RingShared& r) {
             r.slots[0].commandLength = kRingMaxCommand + 1;
             RingControl(r).store(RingWord{1, 1, false}.Pack());
         }},
        {"an empty command",
         [](RingShared& r) {
             r.slots[0].commandLength = 0;
             RingControl(r).store(RingWord{1, 1, false}.Pack());
         }},
    };
    for (const Case& c : cases) {
        Pair ring;
        ASSERT_TRUE(ring.daemon->Publish(Bytes{0x90, 0x00}));
        ASSERT_TRUE(ring.daemon->Publish(Bytes{0x90, 0x00}));
        c.spoil(*ring.view);
        Commands commands;
        EXPECT_FALSE(ring.daemon->Collect(commands)) << c.what;
        EXPECT_TRUE(commands.empty()) << c.what;
        EXPECT_TRUE(ring.daemon->Broken()) << c.what;
        EXPECT_FALSE(ring.daemon->Publish(Bytes{0x90, 0x00})) << c.what;
        EXPECT_FALSE(ring.Take(1)) << c.what;  // closed for a plugin that keeps the rules
    }
}

TEST(CardRing, ThePluginMapsOnlyASealedRingOfItsSize) {
    auto memfd = [](std::size_t size, unsigned seals) {
        UniqueFd fd(::memfd_create("test-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        EXPECT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(size)), 0);
        if (size >= kRingBytes) {
            RingShared header{};
            header.magic = kRingMagic;
            header.version = kRingVersion;
            EXPECT_EQ(::pwrite(fd.Get(), &header, 16, 0), 16);
        }
        if (seals) {
            EXPECT_EQ(::fcntl(fd.Get(), F_ADD_SEALS, seals), 0);
        }
        return fd;
    };
    auto timer = [] { return UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)); };
    PluginRing plugin;
    EXPECT_TRUE(plugin.Map(memfd(kRingBytes, F_SEAL_SHRINK).Get(), timer()));
    EXPECT_FALSE(plugin.Map(memfd(kRingBytes, 0).Get(), timer()));  // could shrink under the mapping
    EXPECT_FALSE(plugin.Map(memfd(kRingBytes - 8, F_SEAL_SHRINK).Get(), timer()));
    EXPECT_FALSE(plugin.Map(memfd(kRingBytes + 4096, F_SEAL_SHRINK).Get(), timer()));
    EXPECT_FALSE(plugin.Map(memfd(kRingBytes, F_SEAL_SHRINK).Get(), UniqueFd()));
    EXPECT_FALSE(plugin.Map(memfd(kRingBytes, F_SEAL_SHRINK).Get(), UniqueFd(::dup(STDIN_FILENO))));
    UniqueFd wrongMagic = memfd(kRingBytes, 0);
    const std::uint32_t zero = 0;
    ASSERT_EQ(::pwrite(wrongMagic.Get(), &zero, sizeof zero, 8), 4);
    ASSERT_EQ(::fcntl(wrongMagic.Get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    EXPECT_FALSE(plugin.Map(wrongMagic.Get(), timer()));
    EXPECT_FALSE(plugin.IsMapped());
}

}  // namespace

namespace {

TEST(CardRing, TheIdleAnswerComesOnlyWhileSetWithNothingPublishedAndNeverCountsAsATake) {
    Pair ring;
    EXPECT_EQ(ring.Take(1), std::nullopt);  // not set: the daemon answers
    ring.daemon->SetIdleAnswer(true);
    EXPECT_EQ(ring.Take(2), Bytes({0x6F, 0x00}));
    EXPECT_EQ(ring.Take(3, 1), std::nullopt);  // a buffer it does not fit
    EXPECT_EQ(RingWake(*ring.view).load(), 0u);
    Commands commands;
    ASSERT_TRUE(ring.daemon->Collect(commands));
    EXPECT_TRUE(commands.empty());
    // A published record comes before it.
    ASSERT_TRUE(ring.daemon->Publish(Bytes{0x61, 0x01}));
    EXPECT_EQ(ring.Take(4), Bytes({0x61, 0x01}));
    // A take-back ends it, and so does clearing it.
    std::uint32_t untaken = 0;
    ASSERT_TRUE(ring.daemon->TakeBack(commands, untaken));
    EXPECT_EQ(ring.Take(5), std::nullopt);
    ring.daemon->SetIdleAnswer(true);
    ring.daemon->SetIdleAnswer(false);
    EXPECT_EQ(ring.Take(6), std::nullopt);
}

}  // namespace
