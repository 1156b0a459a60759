// The programme's entries: the classic form or the option form, by the
// command line.
#pragma once

// The programme's entry: the classic form or the option form, by the
// command line; returns the exit status (app/run/exit_status.h).
int console_main(int argc, const char* const argv[]);

// Entry of the option form; returns the exit status.
int option_main(int argc, const char* const argv[]);
