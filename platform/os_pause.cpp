#include "platform/os_pause.h"

void os_pause_until_ns(uint64_t deadline_ns, os_wake_estimate& estimate, const os_pause_system& system) {
    const uint64_t early = estimate.ns.load(std::memory_order_relaxed);
    const uint64_t start = system.now_ns();
    if (deadline_ns > start + early) {
        const uint64_t target = deadline_ns - early;
        system.sleep(start, target);
        const uint64_t woke = system.now_ns();
        const uint64_t late = woke > target ? woke - target : 0;
        if (late > early && early + estimate.step_ns <= estimate.max_ns) {
            estimate.ns.store(early + estimate.step_ns, std::memory_order_relaxed);
        } else if (late < early && early >= estimate.step_ns) {
            estimate.ns.store(early - estimate.step_ns, std::memory_order_relaxed);
        }
    }
    while (system.now_ns() < deadline_ns) system.relax();
}
