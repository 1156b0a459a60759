// OS services on the virtual clock: sleeps move time on exactly and at once.
#include <gtest/gtest.h>

#include "platform/os_services.h"
#include "platform/os_virtual_clock.h"

namespace {

// The clock is set first, so every reading is an exact sum whatever time an earlier test left:
// 1000 us and 5 ms make 6000, and 250 us more make 6250.
TEST(OsVirtualClock, SleepsAdvanceTheClockExactly) {
    EXPECT_TRUE(os_is_virtual_clock());
    os_virtual_set_us(1000);
    EXPECT_EQ(os_tick_us(), 1000u);
    os_sleep_ms(5);
    EXPECT_EQ(os_tick_us(), 6000u);
    os_sleep_us(250);
    EXPECT_EQ(os_tick_us(), 6250u);
    os_sleep_until_us(10000);
    EXPECT_EQ(os_tick_us(), 10000u);
    os_sleep_until_us(500);  // in the past: time does not run backwards
    EXPECT_EQ(os_tick_us(), 10000u);
    EXPECT_EQ(os_tick_ms(), 10u);
    os_sleep_ms(0);
    EXPECT_EQ(os_tick_us(), 10000u);
}

// Time moves only when a wait runs out: the 100 ms wait on the taken unit adds 100 * 1000 = 100000
// us. A wait that gets the unit adds nothing, whatever its limit.
TEST(OsVirtualClock, ATimedWaitOnATakenUnitLetsItsTimePass) {
    os_virtual_set_us(0);
    os_semaphore* sem = os_semaphore_create();
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(os_semaphore_wait(sem, 0), OS_WAIT_OK);
    EXPECT_EQ(os_tick_us(), 0u);
    EXPECT_EQ(os_semaphore_wait(sem, 100), 0x102u);
    EXPECT_EQ(os_tick_us(), 100000u);
    EXPECT_TRUE(os_semaphore_signal(sem));
    EXPECT_FALSE(os_semaphore_signal(sem));
    EXPECT_EQ(os_semaphore_wait(sem, 100), OS_WAIT_OK);
    EXPECT_EQ(os_tick_us(), 100000u);
    os_semaphore_destroy(sem);
    EXPECT_EQ(os_semaphore_wait(nullptr, 10), 0xFFFFFFFFu);
    EXPECT_FALSE(os_semaphore_signal(nullptr));
}

}  // namespace
