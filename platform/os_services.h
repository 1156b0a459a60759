// Operating-system services the programme relies on: a monotonic clock,
// sleeps and a one-unit semaphore with a timed wait.
//
// Two implementations exist and an executable links one of them:
//  - tarvo_os:          the real clock (Linux: CLOCK_MONOTONIC, nanosleep;
//                       Windows: QueryPerformanceCounter, waitable timers).
//  - tarvo_os_virtual:  a virtual clock for tests and the simulator; a sleep
//                       advances it at once, so waiting costs no wall time
//                       and elapsed times are exact and repeatable.
#pragma once

#include <cstdint>

// Monotonic time since an arbitrary start; 64-bit, never wraps.
uint64_t os_tick_ms();
uint64_t os_tick_us();

// True when the virtual clock is linked (tarvo_os_virtual).
bool os_is_virtual_clock();
// Sets the virtual clock to the given reading (a simulated world that starts
// afresh starts its time anew); the real clock ignores it.
void os_restart_clock_us(uint64_t now_us);

// Sleeps of the calling thread.
void os_sleep_ms(uint32_t ms);
void os_sleep_us(uint64_t us);
// Sleeps until os_tick_us() has reached the given reading (returns at once
// when it already has).
void os_sleep_until_us(uint64_t deadline_us);

// One-unit semaphore (initial count 1, maximum 1).
struct os_semaphore;
os_semaphore* os_semaphore_create();  // null when it cannot be created
void os_semaphore_destroy(os_semaphore* sem);

constexpr uint32_t OS_WAIT_INFINITE = 0xFFFFFFFFu;
constexpr uint32_t OS_WAIT_OK = 0;
constexpr uint32_t OS_WAIT_TIMEOUT = 0x102;
constexpr uint32_t OS_WAIT_FAILED = 0xFFFFFFFFu;
// Takes the unit: OS_WAIT_OK, OS_WAIT_TIMEOUT when timeout_ms ran out, or
// OS_WAIT_FAILED (also for a null semaphore). OS_WAIT_INFINITE waits without limit.
uint32_t os_semaphore_wait(os_semaphore* sem, uint32_t timeout_ms);
// Gives the unit back; false when the count is already at its maximum or
// the semaphore is null.
bool os_semaphore_signal(os_semaphore* sem);
