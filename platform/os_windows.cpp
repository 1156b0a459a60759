// OS services on Windows: QueryPerformanceCounter for the clock, a
// high-resolution waitable timer for sleeps and a kernel semaphore for the
// resource lock.
//
// A plain Sleep(1) lasts a whole scheduler tick, about 15.6 ms by default,
// which would add some 15 s to the 981 one-millisecond pauses of a flashing
// run. Sleeps therefore wait on a waitable timer created with
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803 and later), which
// ends within a fraction of a millisecond. Where the system refuses that
// flag, the process asks for a 1 ms scheduler tick with timeBeginPeriod(1)
// for the rest of its run and waits on an ordinary timer.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/os_pause.h"
#include "platform/os_services.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

uint64_t counter_frequency() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);  // never fails on Windows XP and later
        return f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart) : 1u;
    }();
    return frequency;
}

uint64_t monotonic_ns() {
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    const uint64_t count = static_cast<uint64_t>(c.QuadPart);
    const uint64_t f = counter_frequency();
    // Whole seconds and the remainder apart, so that nothing overflows.
    return count / f * 1000000000ull + count % f * 1000000000ull / f;
}

// ---- scheduler tick fallback ----------------------------------------------------------
// winmm is loaded only where the high-resolution timer is missing, so the
// programme imports nothing beyond KERNEL32 and the C runtime.
using time_period_fn = UINT(WINAPI*)(UINT);

time_period_fn g_time_end_period = nullptr;

void end_fine_tick() {
    if (g_time_end_period != nullptr) g_time_end_period(1);
}

void begin_fine_tick() {
    static const bool done = [] {
        HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (winmm == nullptr) winmm = LoadLibraryW(L"winmm.dll");
        if (winmm == nullptr) return false;
        const auto begin =
            reinterpret_cast<time_period_fn>(reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
        const auto end =
            reinterpret_cast<time_period_fn>(reinterpret_cast<void*>(GetProcAddress(winmm, "timeEndPeriod")));
        if (begin == nullptr || end == nullptr || begin(1) != 0 /* TIMERR_NOERROR */) return false;
        g_time_end_period = end;
        std::atexit(end_fine_tick);
        return true;
    }();
    (void)done;
}

// ---- the timer of a thread ------------------------------------------------------------
class ThreadTimer {
public:
    ThreadTimer() {
        handle_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (handle_ == nullptr) {
            begin_fine_tick();
            handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        }
    }
    ~ThreadTimer() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    // Waits about `ns` nanoseconds (at least one timer unit of 100 ns).
    void wait_ns(uint64_t ns) {
        LARGE_INTEGER due{};
        const uint64_t units = ns / 100 > 0 ? ns / 100 : 1;
        due.QuadPart = -static_cast<LONGLONG>(units);  // negative: relative to now
        if (handle_ != nullptr && SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0) {
            return;
        }
        // No timer to be had: the coarse sleep of the scheduler, rounded up.
        Sleep(static_cast<DWORD>((ns + 999999) / 1000000));
    }

private:
    HANDLE handle_ = nullptr;
};

ThreadTimer& thread_timer() {
    thread_local ThreadTimer timer;
    return timer;
}

// Sleeps until the deadline; a timer may wake a hair before the counter
// says the time has come, so the rest is slept (or, when very short, waited
// out on the clock) until it has.
constexpr uint64_t SPIN_BELOW_NS = 50000;

void cpu_relax() { YieldProcessor(); }

void sleep_until_ns(uint64_t deadline_ns) {
    for (uint64_t now = monotonic_ns(); now < deadline_ns; now = monotonic_ns()) {
        if (deadline_ns - now < SPIN_BELOW_NS) {
            cpu_relax();
        } else {
            thread_timer().wait_ns(deadline_ns - now);
        }
    }
}

// The pause (platform/os_pause.h): a Windows timer wakes its sleeper some
// hundreds of microseconds late; the estimate moves five microseconds a
// step, at most to 1.5 ms. A typical delay beyond 1 ms, the length of the
// pause before each block, is a wait for a core, and the pause then no
// longer waits on the clock.
constinit const os_pause_system pause_system{
    monotonic_ns, [](uint64_t now_ns, uint64_t target_ns) { thread_timer().wait_ns(target_ns - now_ns); }, cpu_relax};
constinit os_wake_estimate wake_estimate{100000, 5000, 1500000, 1000000};

}  // namespace

const os_pause_system& os_real_pause_system() { return pause_system; }
os_wake_estimate& os_real_wake_estimate() { return wake_estimate; }

void os_sleep_until_us(uint64_t deadline_us) { sleep_until_ns(deadline_us * 1000ull); }

// ---- the one-unit semaphore ---------------------------------------------------------------

struct os_semaphore {
    HANDLE handle;
};

os_semaphore* os_semaphore_create() {
    HANDLE handle = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    if (handle == nullptr) return nullptr;
    auto* sem = new (std::nothrow) os_semaphore{handle};
    if (sem == nullptr) CloseHandle(handle);
    return sem;
}

void os_semaphore_destroy(os_semaphore* sem) {
    if (sem == nullptr) return;
    CloseHandle(sem->handle);
    delete sem;
}

uint32_t os_semaphore_wait(os_semaphore* sem, uint32_t timeout_ms) {
    if (sem == nullptr) return OS_WAIT_FAILED;
    if (timeout_ms == OS_WAIT_INFINITE) {
        return WaitForSingleObject(sem->handle, INFINITE) == WAIT_OBJECT_0 ? OS_WAIT_OK : OS_WAIT_FAILED;
    }
    // A kernel wait counts in scheduler ticks and may end a little before
    // the counter shows the time-out as spent; it is then taken up again for
    // the rest, so a time-out always lasts its length.
    const uint64_t deadline_ns = monotonic_ns() + static_cast<uint64_t>(timeout_ms) * 1000000ull;
    DWORD wait_ms = timeout_ms;
    for (;;) {
        const DWORD result = WaitForSingleObject(sem->handle, wait_ms);
        if (result == WAIT_OBJECT_0) return OS_WAIT_OK;
        if (result != WAIT_TIMEOUT) return OS_WAIT_FAILED;
        const uint64_t now = monotonic_ns();
        if (now >= deadline_ns) return OS_WAIT_TIMEOUT;
        wait_ms = static_cast<DWORD>((deadline_ns - now + 999999) / 1000000);
    }
}

bool os_semaphore_signal(os_semaphore* sem) {
    if (sem == nullptr) return false;
    // Refused (ERROR_TOO_MANY_POSTS) when the unit is already there.
    return ReleaseSemaphore(sem->handle, 1, nullptr) != FALSE;
}
