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
#include "platform/os_signals_flags.h"

namespace {

// How long a closing console waits for the run to end (the system allows
// about five seconds).
constexpr DWORD CLOSE_GRACE_MS = 4500;

BOOL WINAPI note_control_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: os_note_stop_signal(SIGINT); return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            os_note_stop_signal(SIGTERM);
            Sleep(CLOSE_GRACE_MS);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

void os_stop_signals_catch() { (void)SetConsoleCtrlHandler(note_control_event, TRUE); }

void os_stop_signals_default() { (void)SetConsoleCtrlHandler(note_control_event, FALSE); }

// A child of os_run_self_children leads a process group of its own, which a
// Ctrl-C of the console does not reach; Ctrl-Break sent to that group does,
// and the child notes it as SIGINT whatever the signal was here.
bool os_pass_stop_signal(long process, int signal) {
    (void)signal;
    return process > 0 && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(process)) != 0;
}
