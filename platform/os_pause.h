// The pause of the real clocks (os_sleep_ms, os_sleep_us): how a pause wakes
// on time, written once for every system. The system's clock, its sleep and
// its wait on the clock are handed in; the algorithm is the same everywhere.
//
// A pause must last at least its length, and every microsecond beyond it is
// paid again on every block of a transfer. A sleeper wakes late (some tens
// of microseconds on Linux, some hundreds behind a Windows timer), so a
// pause sleeps until shortly before its deadline, by the wake-up delay this
// machine typically shows, and waits out the rest on the clock. The delay is
// estimated as the running median of the delays seen: one step up after a
// wake-up later than the estimate, one step down after an earlier one, never
// above its maximum. The wait on the clock is then a few microseconds a
// pause. Reads never wait this way.
//
// The wait on the clock wins back the timer's own wake-up delay, and only
// that. When the typical delay grows beyond what a timer costs on a free
// core (the estimate above its spin ceiling), the sleepers are waiting for
// a core: more processes want the cores than there are, as when a gang of
// units is flashed on a machine with few cores. A wait on the clock then
// wins nothing and takes a core that another process is waiting for, so the
// pause sleeps until its deadline itself and does not wait on the clock.
// The estimate goes on following the delays, and once they fall back below
// the ceiling the pause waits on the clock again.
#pragma once

#include <atomic>
#include <cstdint>

// What a system lends the pause.
struct os_pause_system {
    uint64_t (*now_ns)();                                // the monotonic clock
    void (*sleep)(uint64_t now_ns, uint64_t target_ns);  // sleeps until about target_ns (may wake
                                                         // late); now_ns is the clock read just before
    void (*relax)();                                     // one turn of the wait on the clock
};

// The estimate of the wake-up delay, one per clock, shared by its threads.
// A pause waits on the clock only while the estimate is at most
// spin_ceiling_ns (by default its maximum: always).
struct os_wake_estimate {
    constexpr os_wake_estimate(uint64_t initial_ns, uint64_t step_ns, uint64_t max_ns)
        : os_wake_estimate(initial_ns, step_ns, max_ns, max_ns) {}
    constexpr os_wake_estimate(uint64_t initial_ns, uint64_t step_ns, uint64_t max_ns, uint64_t spin_ceiling_ns)
        : ns(initial_ns), step_ns(step_ns), max_ns(max_ns), spin_ceiling_ns(spin_ceiling_ns) {}
    std::atomic<uint64_t> ns;
    const uint64_t step_ns;
    const uint64_t max_ns;
    const uint64_t spin_ceiling_ns;
};

// Returns once system.now_ns() has reached deadline_ns, never before.
void os_pause_until_ns(uint64_t deadline_ns, os_wake_estimate& estimate, const os_pause_system& system);

// The system's part of the real clock (os_real.cpp on Linux, os_windows.cpp
// on Windows): what it lends the pause, and the estimate of its wake-up
// delay. The services of os_services.h that follow from them (the ticks,
// os_sleep_ms, os_sleep_us) are written once, in os_pause.cpp.
const os_pause_system& os_real_pause_system();
os_wake_estimate& os_real_wake_estimate();
