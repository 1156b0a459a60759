// The stop signals on POSIX systems: sigaction without SA_RESTART, so that a
// wait in progress returns at once and the caller looks at the flag.
#include <signal.h>

#include "platform/os_signals.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t stop_now = 0;

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void note_stop_signal(int signal) {
    if (stop_now == 0 && (signal != SIGINT || stop_signal != 0)) stop_now = signal;
    if (stop_signal == 0) stop_signal = signal;
}

void set_handler(void (*handler)(int)) {
    for (int signal : STOP_SIGNALS) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        (void)sigaction(signal, &action, nullptr);
    }
}

}  // namespace

void os_stop_signals_catch() { set_handler(note_stop_signal); }

void os_stop_signals_default() { set_handler(SIG_DFL); }

const volatile std::sig_atomic_t* os_stop_flag() { return &stop_signal; }

const volatile std::sig_atomic_t* os_stop_now_flag() { return &stop_now; }

bool os_pass_stop_signal(long process, int signal) {
    return process > 0 && kill(static_cast<pid_t>(process), signal) == 0;
}
