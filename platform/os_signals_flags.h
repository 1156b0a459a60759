// The rule that sets the two stop flags, shared by the POSIX signal handler
// and the Windows console handler (internal to platform/).
#pragma once

// Notes one stop signal: `signal` is SIGINT for an interrupt (Ctrl-C,
// Ctrl-Break), the signal's own number otherwise. Safe in a signal handler,
// and in handlers that run on several threads at once.
void os_note_stop_signal(int signal);
