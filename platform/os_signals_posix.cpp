// The stop signals on POSIX systems: sigaction without SA_RESTART, so that a
// wait in progress returns at once and the caller looks at the flags. While
// one stop signal is handled the others wait, so the handler never runs
// inside itself on one thread.
#include <signal.h>

#include "platform/os_signals.h"
#include "platform/os_signals_flags.h"

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void note_stop_signal(int signal) { os_note_stop_signal(signal); }

void set_handler(void (*handler)(int)) {
    for (int signal : STOP_SIGNALS) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        for (int other : STOP_SIGNALS) sigaddset(&action.sa_mask, other);
        action.sa_flags = 0;
        (void)sigaction(signal, &action, nullptr);
    }
}

}  // namespace

void os_stop_signals_catch() { set_handler(note_stop_signal); }

void os_stop_signals_default() { set_handler(SIG_DFL); }

bool os_pass_stop_signal(long process, int signal) {
    return process > 0 && kill(static_cast<pid_t>(process), signal) == 0;
}
