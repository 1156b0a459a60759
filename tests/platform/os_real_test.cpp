// OS services on the real clock: the one-unit semaphore and the sleeps.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/os_services.h"

namespace {

using clock_type = std::chrono::steady_clock;

long long ms_since(clock_type::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

#if defined(__linux__)
long this_thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

// Whether the thread is asleep (in a wait), as the kernel tells it:
// /proc/self/task/ID/stat's third field is its state.
bool asleep(long thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}
#else
long this_thread_id() { return 1; }
bool asleep(long) { return true; }
#endif

struct semaphore_owner {
    os_semaphore* sem = os_semaphore_create();
    ~semaphore_owner() { os_semaphore_destroy(sem); }
};

TEST(OsSemaphore, TheOneUnitIsTakenOnceAndGivenBackOnce) {
    semaphore_owner s;
    ASSERT_NE(s.sem, nullptr);
    EXPECT_EQ(os_semaphore_wait(s.sem, OS_WAIT_INFINITE), OS_WAIT_OK);

    // Taken: a timed wait runs out after its time and leaves it with the holder.
    const auto start = clock_type::now();
    EXPECT_EQ(os_semaphore_wait(s.sem, 40), 0x102u);
    EXPECT_GE(ms_since(start), 40);
    uint32_t other_thread = 0;
    std::thread([&] { other_thread = os_semaphore_wait(s.sem, 10); }).join();
    EXPECT_EQ(other_thread, 0x102u);

    EXPECT_TRUE(os_semaphore_signal(s.sem));
    EXPECT_FALSE(os_semaphore_signal(s.sem));  // already at its maximum
    EXPECT_EQ(os_semaphore_wait(s.sem, 0), OS_WAIT_OK);
    EXPECT_TRUE(os_semaphore_signal(s.sem));
}

// The holder gives back only once the waiter is asleep in its wait (Linux:
// its thread's state says so; elsewhere once it has started). A waiter that
// is not woken waits out its minute, and the wait fails.
TEST(OsSemaphore, AWaiterIsWokenWhenTheHolderGivesBack) {
    semaphore_owner s;
    ASSERT_EQ(os_semaphore_wait(s.sem, 0), OS_WAIT_OK);
    uint32_t result = 0xDEAD;
    std::atomic<long> waiter_id{0};
    std::thread waiter([&] {
        waiter_id = this_thread_id();
        result = os_semaphore_wait(s.sem, 60000);
    });
    while (waiter_id == 0) std::this_thread::yield();
    while (!asleep(waiter_id)) std::this_thread::yield();
    EXPECT_TRUE(os_semaphore_signal(s.sem));
    waiter.join();
    EXPECT_EQ(result, OS_WAIT_OK);
    EXPECT_FALSE(os_semaphore_signal(s.sem) && os_semaphore_signal(s.sem));
}

TEST(OsSemaphore, ANullSemaphoreFails) {
    EXPECT_EQ(os_semaphore_wait(nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(os_semaphore_wait(nullptr, OS_WAIT_INFINITE), 0xFFFFFFFFu);
    EXPECT_FALSE(os_semaphore_signal(nullptr));
    os_semaphore_destroy(nullptr);
}

TEST(OsRealClock, SleepsLastAtLeastTheirTime) {
    EXPECT_FALSE(os_is_virtual_clock());
    const uint64_t t0 = os_tick_us();
    os_sleep_ms(20);
    const uint64_t t1 = os_tick_us();
    EXPECT_GE(t1 - t0, 20000u);
    os_sleep_us(5000);
    const uint64_t t2 = os_tick_us();
    EXPECT_GE(t2 - t1, 5000u);
    os_sleep_until_us(t2 + 3000);
    EXPECT_GE(os_tick_us(), t2 + 3000);
    // A deadline already passed returns at once: one whose time left wrapped
    // round would sleep for ages. The bound is far from that and from any
    // load on the machine.
    const auto start = clock_type::now();
    os_sleep_until_us(t0);
    EXPECT_LT(ms_since(start), 15000);
    EXPECT_LE(os_tick_ms(), os_tick_us() / 1000);
}

TEST(OsRealClock, TicksNeverGoBackAndMillisecondsFollowMicroseconds) {
    uint64_t last_us = os_tick_us();
    uint64_t last_ms = os_tick_ms();
    for (int i = 0; i < 200000; ++i) {
        const uint64_t us = os_tick_us();
        const uint64_t ms = os_tick_ms();
        const uint64_t us_after = os_tick_us();
        ASSERT_GE(us, last_us) << "reading " << i;
        ASSERT_GE(ms, last_ms) << "reading " << i;
        // Read between two microsecond readings, the millisecond reading lies between them.
        ASSERT_GE(ms, us / 1000) << "reading " << i;
        ASSERT_LE(ms, us_after / 1000) << "reading " << i;
        last_us = us_after;
        last_ms = ms;
    }
}

// The pause before each block of a transfer, many times over: none ends early,
// however the clock estimates its wake-up delay.
TEST(OsRealClock, EveryShortPauseLastsAtLeastItsLength) {
    for (int i = 0; i < 300; ++i) {
        const uint64_t t0 = os_tick_us();
        if (i % 3 == 2) {
            os_sleep_us(250);
            ASSERT_GE(os_tick_us() - t0, 250u) << "pause " << i;
        } else {
            os_sleep_ms(1);
            ASSERT_GE(os_tick_us() - t0, 1000u) << "pause " << i;
        }
    }
    // Nothing to wait for: 5000 zero pauses of each kind, which would take
    // at least 10 s if each slept even a millisecond, take far less than
    // that however loaded the machine is.
    const auto start = clock_type::now();
    for (int i = 0; i < 5000; ++i) {
        os_sleep_ms(0);
        os_sleep_us(0);
    }
    EXPECT_LT(ms_since(start), 5000);
}

}  // namespace
