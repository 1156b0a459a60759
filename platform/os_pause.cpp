/*
 * Carries out a pause as a timed sleep followed by a wait on the clock, and builds the real
 * clock's ticks and sleeps on that. The sleeps turn a length into an absolute deadline first, so
 * time lost before sleeping counts towards the pause. A pause that sleeps also corrects the shared
 * estimate that later pauses aim by.
 */
#include "platform/os_pause.h"

#include "platform/os_services.h"

void os_pause_until_ns(uint64_t deadline_ns, os_wake_estimate& estimate, const os_pause_system& system) {
    const uint64_t early = estimate.ns.load(std::memory_order_relaxed);
    // Beyond the ceiling, the sleep aims at the deadline itself; its delay
    // is still measured against where it aimed, so the estimate goes on.
    const uint64_t aim_early = early <= estimate.spin_ceiling_ns ? early : 0;
    const uint64_t start = system.now_ns();
    // A deadline nearer than the estimate skips the sleep and leaves the estimate alone; the test
    // also keeps the subtraction below from wrapping.
    if (deadline_ns > start + aim_early) {
        const uint64_t target = deadline_ns - aim_early;
        system.sleep(start, target);
        const uint64_t woke = system.now_ns();
        // With deadline 1000000 and an estimate of 50000 within the ceiling, the target is 950000;
        // waking at 970000 is 20000 late, so the estimate falls one step and the loop below waits
        // out 30000.
        const uint64_t late = woke > target ? woke - target : 0;
        if (late > early && early + estimate.step_ns <= estimate.max_ns) {
            estimate.ns.store(early + estimate.step_ns, std::memory_order_relaxed);
        } else if (late < early && early >= estimate.step_ns) {
            estimate.ns.store(early - estimate.step_ns, std::memory_order_relaxed);
        }
    }
    while (system.now_ns() < deadline_ns) system.relax();
}

// ---- the real clock's services, on every system ----------------------------

namespace {

uint64_t now_ns() { return os_real_pause_system().now_ns(); }
void pause_until_ns(uint64_t deadline_ns) {
    os_pause_until_ns(deadline_ns, os_real_wake_estimate(), os_real_pause_system());
}

}  // namespace

bool os_is_virtual_clock() { return false; }
void os_restart_clock_us(uint64_t) {}

uint64_t os_tick_ms() { return now_ns() / 1000000ull; }
uint64_t os_tick_us() { return now_ns() / 1000ull; }

void os_sleep_ms(uint32_t ms) { pause_until_ns(now_ns() + static_cast<uint64_t>(ms) * 1000000ull); }
void os_sleep_us(uint64_t us) { pause_until_ns(now_ns() + us * 1000ull); }
