// Events and the local time.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include "platform/sync.h"
#include "platform/systime.h"

namespace {

TEST(Event, ManualResetStaysSignalledUntilReset) {
    zelvsc::ManualResetEvent event;
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    event.Set();
    // A wait of 0 only polls. The second one succeeds because the first did not use up the signal.
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
    event.Reset();
    EXPECT_EQ(event.Wait(10), WAIT_TIMEOUT);
}

TEST(Event, SetWakesEveryWaiterOfAManualResetEvent) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // One waiter has no time limit and the other has one. The async policy gives each its own
    // thread; a deferred call would not start waiting until get().
    auto a = std::async(std::launch::async, [event] { return WaitForSingleObject(event, INFINITE); });
    auto b = std::async(std::launch::async, [event] { return WaitForSingleObject(event, 5000); });
    // This gives both threads time to block. A late one still passes, since the event stays set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(SetEvent(event));
    // Both results are collected before the reset, or a late thread could find the event
    // unsignalled and wait forever.
    EXPECT_EQ(a.get(), WAIT_OBJECT_0);
    EXPECT_EQ(b.get(), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(Event, AutoResetReleasesOneWait) {
    // FALSE, TRUE makes an auto-reset event that starts signalled, so the first wait succeeds
    // without a SetEvent and consumes the signal.
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Event, HandlesThatAreNoEventsAreRefused) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The variable keeps the closed handle's value, which serves below as a stale handle.
    ASSERT_TRUE(CloseHandle(event));
    for (HANDLE bad : {event, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        // Clearing the error shows that this wait set it, not the previous round. It is read
        // before SetEvent and CloseHandle can change it.
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(SetEvent(bad));
        EXPECT_FALSE(CloseHandle(bad));
    }
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// With the zone set to UTC, the local time can be compared with what gmtime_r gives.
TEST(SystemTime, LocalTimeHasItsFieldsInRange) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::time_t before = std::time(nullptr);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::tm parts{};
    ::gmtime_r(&before, &parts);
    // tm_year counts from 1900, while wYear is the full year.
    EXPECT_EQ(now.wYear, parts.tm_year + 1900);
    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
    EXPECT_LE(now.wDayOfWeek, 6);
    EXPECT_LE(now.wMilliseconds, 999);
    EXPECT_LE(now.wSecond, 59);

    // Milliseconds move within one second.
    std::set<WORD> seen;
    // Twenty reads 3 ms apart span at least 57 ms. Asking for more than 5 distinct values leaves
    // room for a coarse clock, but one stuck on whole seconds would give only one or two.
    for (int i = 0; i < 20; ++i) {
        GetLocalTime(&now);
        seen.insert(now.wMilliseconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_GT(seen.size(), 5u);
}

}  // namespace
