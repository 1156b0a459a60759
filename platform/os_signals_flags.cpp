// The stop flags, the same on every system. Which signal came first is
// decided by one lock-free counter, so that two signals handled at once on
// two threads (POSIX delivers a process's signal to any of its threads;
// Windows runs each console handler on a thread of its own) still make one
// first and one second.
#include <atomic>
#include <csignal>

#include "platform/os_signals.h"
#include "platform/os_signals_flags.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t stop_now_signal = 0;

std::atomic<int> stops_noted{0};
std::atomic<int> urgent_stops_noted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop counters must be usable in a signal handler");

}  // namespace

void os_note_stop_signal(int signal) {
    const bool first = stops_noted.fetch_add(1) == 0;
    if (first) stop_signal = signal;
    // An interrupt is urgent only when it is not the first stop; every other
    // stop signal asks the programme to go now.
    if (signal == SIGINT && first) return;
    if (urgent_stops_noted.fetch_add(1) == 0) stop_now_signal = signal;
}

const volatile std::sig_atomic_t* os_stop_flag() { return &stop_signal; }

const volatile std::sig_atomic_t* os_stop_now_flag() { return &stop_now_signal; }
