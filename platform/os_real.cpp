// OS services on the real clock.
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "platform/os_pause.h"
#include "platform/os_semaphore.h"
#include "platform/os_services.h"

namespace {

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The default timer slack of 50 us is added to every sleep; the block loop
// sleeps 1 ms per block, so the slack alone would cost about 5% of a run.
// Ask for the smallest slack once, before the first sleep.
void tighten_timer_slack() {
    static const bool done = [] {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        return true;
    }();
    (void)done;
}

void sleep_until_ns(uint64_t deadline_ns) {
    tighten_timer_slack();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000ull);
    ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// The pause (platform/os_pause.h): Linux sleepers wake some tens of
// microseconds late; the estimate moves one microsecond a step, at most to
// 200 us. A free core wakes its sleeper some 45-50 us late (typically) in
// a virtual machine, far less on bare metal; a typical delay beyond 60 us
// is a wait for a core, as in a gang of units on few cores, and the pause
// then no longer waits on the clock.
void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

constinit const os_pause_system pause_system{
    monotonic_ns, [](uint64_t, uint64_t target_ns) { sleep_until_ns(target_ns); }, cpu_relax};
constinit os_wake_estimate wake_estimate{30000, 1000, 200000, 60000};

}  // namespace

const os_pause_system& os_real_pause_system() { return pause_system; }
os_wake_estimate& os_real_wake_estimate() { return wake_estimate; }

void os_sleep_until_us(uint64_t deadline_us) {
    if (deadline_us > os_tick_us()) sleep_until_ns(deadline_us * 1000ull);
}

os_semaphore* os_semaphore_create() { return new (std::nothrow) os_semaphore(); }
void os_semaphore_destroy(os_semaphore* sem) { delete sem; }

uint32_t os_semaphore_wait(os_semaphore* sem, uint32_t timeout_ms) {
    if (sem == nullptr) return OS_WAIT_FAILED;
    std::unique_lock<std::mutex> lock(sem->mutex);
    if (timeout_ms == OS_WAIT_INFINITE) {
        sem->cv.wait(lock, [sem] { return sem->available; });
    } else if (!sem->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [sem] { return sem->available; })) {
        return OS_WAIT_TIMEOUT;
    }
    sem->available = false;
    return OS_WAIT_OK;
}

bool os_semaphore_signal(os_semaphore* sem) {
    if (sem == nullptr) return false;
    {
        std::lock_guard<std::mutex> lock(sem->mutex);
        if (sem->available) return false;  // already at its maximum of one
        sem->available = true;
    }
    sem->cv.notify_one();
    return true;
}
