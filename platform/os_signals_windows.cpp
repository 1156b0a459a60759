// The stop signals on Windows: the console's control events. Ctrl-C and
// Ctrl-Break are noted as SIGINT; the console closing, the user logging off
// and the system shutting down as SIGTERM. For the latter the system ends
// the process once the handler returns, so the handler waits a while for
// the run to close its adapter and write its record.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <csignal>

#include "platform/os_signals.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t stop_now = 0;

// How long a closing console waits for the run to end (the system allows
// about five seconds).
constexpr DWORD CLOSE_GRACE_MS = 4500;

BOOL WINAPI note_control_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (stop_now == 0 && stop_signal != 0) stop_now = SIGINT;
            if (stop_signal == 0) stop_signal = SIGINT;
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (stop_now == 0) stop_now = SIGTERM;
            if (stop_signal == 0) stop_signal = SIGTERM;
            Sleep(CLOSE_GRACE_MS);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

void os_stop_signals_catch() { (void)SetConsoleCtrlHandler(note_control_event, TRUE); }

void os_stop_signals_default() { (void)SetConsoleCtrlHandler(note_control_event, FALSE); }

const volatile std::sig_atomic_t* os_stop_flag() { return &stop_signal; }

const volatile std::sig_atomic_t* os_stop_now_flag() { return &stop_now; }

// Children share the console, so a console event reaches them by itself;
// there is nothing to pass on.
bool os_pass_stop_signal(long process, int signal) {
    (void)process;
    (void)signal;
    return true;
}
