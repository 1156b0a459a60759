// The signals that ask the programme to stop: Ctrl-C (SIGINT), SIGTERM and
// SIGHUP, and on Windows Ctrl-C, Ctrl-Break and the closing of the console.
//
// While they are caught, such a signal ends nothing by itself: it is noted,
// and the run stops at its next safe point (the transport refuses the next
// read or write), closes the adapter, writes its record and exits with
// 128 + the signal's number. Everything else keeps the system's default.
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

// The flag of a stop that is urgent: the number of SIGTERM or SIGHUP, or of
// a second SIGINT after a first stop signal; else 0. A caller that lets the
// work in progress end after the first Ctrl-C stops it at once on this one.
const volatile std::sig_atomic_t* os_stop_now_flag();

// Sends the signal on to a child process (a gang's run); false when it cannot.
bool os_pass_stop_signal(long process, int signal);

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
const char* os_signal_name(int signal);

// The exit status of a process stopped by `signal`, as shells show it: 128 + N.
inline int os_stop_exit_status(int signal) { return 128 + signal; }
