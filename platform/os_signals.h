// The signals that ask the programme to stop: Ctrl-C (SIGINT), SIGTERM and
// SIGHUP, and on Windows Ctrl-C, Ctrl-Break and the closing of the console.
//
// While they are caught, such a signal ends nothing by itself: it is noted,
// and the run stops at its next safe point (the transport refuses the next
// read or write), closes the adapter, writes its record and exits with
// 128 + the signal's number. Everything else keeps the system's default.
//
// Two flags tell stops apart, for a caller (the station) that ends a session
// gently on a first Ctrl-C but must stop at once when asked again or told
// to go:
//   os_stop_flag()      the first stop signal that came, whatever it was;
//   os_stop_now_flag()  the first urgent one: SIGTERM or SIGHUP (Windows:
//                       the console closing, logoff, shutdown), or a SIGINT
//                       (Ctrl-C, Ctrl-Break) that came after another stop
//                       signal. A first Ctrl-C alone leaves it at 0.
// So a first SIGTERM sets both flags; a first SIGINT only the stop flag, and
// a second SIGINT then the now-flag. Neither is ever cleared.
#pragma once

#include <csignal>

// From now on the stop signals are noted instead of ending the process.
void os_stop_signals_catch();
// Back to the system's default: a stop signal ends the process again.
void os_stop_signals_default();

// The flag the stop signals set: the number of the first one that came, or
// 0. The transport watches it.
const volatile std::sig_atomic_t* os_stop_flag();
inline int os_stop_signal() { return static_cast<int>(*os_stop_flag()); }

// The flag of an urgent stop (see above): the number of the signal that made
// it urgent, or 0.
const volatile std::sig_atomic_t* os_stop_now_flag();
inline int os_stop_now_signal() { return static_cast<int>(*os_stop_now_flag()); }

// Sends the signal on to a child process of os_run_self_children (a gang's
// run); false when it cannot. On Windows every stop goes as Ctrl-Break to
// the child's process group, which the child notes as SIGINT.
bool os_pass_stop_signal(long process, int signal);

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
const char* os_signal_name(int signal);

// The exit status of a process stopped by `signal`, as shells show it: 128 + N.
inline int os_stop_exit_status(int signal) { return 128 + signal; }
