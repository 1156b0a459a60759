// The pause's wake-up algorithm on a clock the test moves: a sleep wakes a
// fixed delay after its target, a turn of the wait on the clock is 1 us.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/os_pause.h"

namespace {

uint64_t g_now_ns = 0;
uint64_t g_late_ns = 0;  // how late each sleep wakes
int g_sleeps = 0;
uint64_t g_last_target_ns = 0;  // where the last sleep aimed
int g_relax_turns = 0;

uint64_t fake_now() { return g_now_ns; }
void fake_sleep(uint64_t now_ns, uint64_t target_ns) {
    EXPECT_EQ(now_ns, g_now_ns);
    ++g_sleeps;
    g_last_target_ns = target_ns;
    g_now_ns = target_ns + g_late_ns;
}
void fake_relax() {
    ++g_relax_turns;
    g_now_ns += 1000;
}

const os_pause_system fake_system{fake_now, fake_sleep, fake_relax};

struct SettleCase {
    const char* name;
    uint64_t initial_ns;
    uint64_t late_ns;
    int pauses;
    uint64_t settled_ns;  // the estimate after the pauses
};

class OsPauseSettles : public ::testing::TestWithParam<SettleCase> {};

// Whatever the estimate, no pause ends before its deadline, and the estimate
// walks one step a pause toward the delay the sleeps show, within its bounds.
TEST_P(OsPauseSettles, NoPauseEndsEarlyAndTheEstimateFollowsTheWakeUpDelay) {
    const SettleCase& c = GetParam();
    g_now_ns = 1000000000;
    g_late_ns = c.late_ns;
    g_sleeps = 0;
    os_wake_estimate estimate(c.initial_ns, 5000, 50000);
    for (int i = 0; i < c.pauses; ++i) {
        const uint64_t deadline = g_now_ns + 1000000;
        os_pause_until_ns(deadline, estimate, fake_system);
        ASSERT_GE(g_now_ns, deadline) << "pause " << i;
        // Overshoot is at most one turn of the wait, or the lateness beyond the estimate.
        ASSERT_LE(g_now_ns - deadline, std::max<uint64_t>(1000, c.late_ns)) << "pause " << i;
    }
    EXPECT_EQ(estimate.ns.load(), c.settled_ns);
    EXPECT_EQ(g_sleeps, c.pauses);
}

INSTANTIATE_TEST_SUITE_P(Delays, OsPauseSettles,
                         ::testing::Values(SettleCase{"later_climbs_a_step_a_pause", 10000, 30000, 3, 25000},
                                           SettleCase{"later_settles_at_the_delay", 10000, 30000, 10, 30000},
                                           SettleCase{"beyond_the_maximum_stops_there", 10000, 200000, 20, 50000},
                                           SettleCase{"earlier_falls_a_step_a_pause", 40000, 20000, 2, 30000},
                                           SettleCase{"punctual_falls_to_zero", 10000, 0, 5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A deadline nearer than the estimate is waited out on the clock alone.
TEST(OsPause, ADeadlineWithinTheEstimateIsNotSlept) {
    g_now_ns = 5000000;
    g_late_ns = 0;
    g_sleeps = 0;
    os_wake_estimate estimate(30000, 1000, 200000);
    const uint64_t deadline = g_now_ns + 20000;
    os_pause_until_ns(deadline, estimate, fake_system);
    EXPECT_EQ(g_sleeps, 0);
    EXPECT_EQ(g_now_ns, deadline);
    EXPECT_EQ(estimate.ns.load(), 30000u);
    os_pause_until_ns(deadline - 1, estimate, fake_system);  // already passed
    EXPECT_EQ(g_now_ns, deadline);
}

// The spin ceiling: while the typical delay is beyond it, a pause sleeps
// until its deadline and never waits on the clock; the estimate still
// follows the delays, and below the ceiling the wait on the clock returns.
TEST(OsPause, BeyondTheSpinCeilingAPauseSleepsToItsDeadlineAndTheEstimateStillFollows) {
    g_now_ns = 1000000000;
    g_sleeps = 0;
    os_wake_estimate estimate(40000, 5000, 200000, 50000);

    // Delays of a busy machine: the estimate climbs past the ceiling.
    g_late_ns = 120000;
    uint64_t deadline = 0;
    for (int i = 0; i < 4; ++i) {  // 40 -> 60 us: the first three pauses still aim early
        deadline = g_now_ns + 1000000;
        os_pause_until_ns(deadline, estimate, fake_system);
    }
    ASSERT_EQ(estimate.ns.load(), 60000u);
    g_relax_turns = 0;
    for (int i = 0; i < 10; ++i) {
        deadline = g_now_ns + 1000000;
        os_pause_until_ns(deadline, estimate, fake_system);
        EXPECT_EQ(g_last_target_ns, deadline) << "pause " << i;
        EXPECT_EQ(g_now_ns, deadline + g_late_ns) << "pause " << i;
    }
    EXPECT_EQ(g_relax_turns, 0);
    EXPECT_EQ(estimate.ns.load(), 110000u);

    // The machine is free again: the estimate falls below the ceiling, and
    // the pause aims early and waits out the rest on the clock.
    g_late_ns = 10000;
    for (int i = 0; i < 15; ++i) os_pause_until_ns(g_now_ns + 1000000, estimate, fake_system);
    ASSERT_LE(estimate.ns.load(), 50000u);
    const uint64_t early = estimate.ns.load();
    g_relax_turns = 0;
    deadline = g_now_ns + 1000000;
    os_pause_until_ns(deadline, estimate, fake_system);
    EXPECT_EQ(g_last_target_ns, deadline - early);
    EXPECT_GT(g_relax_turns, 0);
    EXPECT_GE(g_now_ns, deadline);
    EXPECT_LT(g_now_ns, deadline + 1000);

    // Beyond the ceiling, a deadline nearer than the estimate is slept too.
    estimate.ns.store(150000);
    g_late_ns = 0;
    g_sleeps = 0;
    g_relax_turns = 0;
    deadline = g_now_ns + 20000;
    os_pause_until_ns(deadline, estimate, fake_system);
    EXPECT_EQ(g_sleeps, 1);
    EXPECT_EQ(g_relax_turns, 0);
    EXPECT_EQ(g_now_ns, deadline);
}

}  // namespace
