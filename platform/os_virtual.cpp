// OS services on a virtual clock: time stands still until somebody sleeps,
// and a sleep moves it on at once. Used by tests and the simulator, so that
// time-outs cost no wall time and every elapsed time is exact.
#include <atomic>
#include <new>

#include "platform/os_semaphore.h"
#include "platform/os_services.h"
#include "platform/os_virtual_clock.h"

namespace {
std::atomic<uint64_t> g_now_us{0};

void advance_to(uint64_t deadline_us) {
    uint64_t now = g_now_us.load();
    while (deadline_us > now && !g_now_us.compare_exchange_weak(now, deadline_us)) {
    }
}
}  // namespace

bool os_is_virtual_clock() { return true; }
void os_virtual_set_us(uint64_t now_us) { g_now_us.store(now_us); }
void os_restart_clock_us(uint64_t now_us) { os_virtual_set_us(now_us); }

uint64_t os_tick_ms() { return g_now_us.load() / 1000ull; }
uint64_t os_tick_us() { return g_now_us.load(); }

void os_sleep_ms(uint32_t ms) { advance_to(g_now_us.load() + static_cast<uint64_t>(ms) * 1000ull); }
void os_sleep_us(uint64_t us) { advance_to(g_now_us.load() + us); }
void os_sleep_until_us(uint64_t deadline_us) { advance_to(deadline_us); }

os_semaphore* os_semaphore_create() { return new (std::nothrow) os_semaphore(); }
void os_semaphore_destroy(os_semaphore* sem) { delete sem; }

// Single-threaded use: a unit that is taken stays taken for the whole wait,
// so a timed wait simply lets its time pass.
uint32_t os_semaphore_wait(os_semaphore* sem, uint32_t timeout_ms) {
    if (sem == nullptr) return OS_WAIT_FAILED;
    {
        std::lock_guard<std::mutex> lock(sem->mutex);
        if (sem->available) {
            sem->available = false;
            return OS_WAIT_OK;
        }
    }
    if (timeout_ms == OS_WAIT_INFINITE) return OS_WAIT_FAILED;  // would wait forever
    os_sleep_ms(timeout_ms);
    return OS_WAIT_TIMEOUT;
}

bool os_semaphore_signal(os_semaphore* sem) {
    if (sem == nullptr) return false;
    std::lock_guard<std::mutex> lock(sem->mutex);
    if (sem->available) return false;
    sem->available = true;
    return true;
}
