// The console front end: process entry, the flashing run and the progress bar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TProgramming;

// The one engine object of the process; set once by main, deleted at the end.
extern TProgramming* g_programming;

// Stage labels passed to status_message.
extern const char STAGE_OPEN[];
extern const char STAGE_LOAD_DATA[];
extern const char STAGE_PROGRAM_START[];

// The unit address from the first argument, converted as atoi converts
// (leading blanks, a sign, digits up to the first non-digit; 0 when the text
// does not begin with a number). A number beyond the signed 32-bit range is
// clamped to 2147483647 or -2147483648, where atoi itself has no defined result.
int32_t parse_unit_address(const char* text);

// The banner's first six lines, down to "Try to flash Tarvo unit on address N".
void print_banner(int32_t unit_address);

// Writes the text and a line end, then flushes standard output.
void print_line(const char* text);

// Lines an operator can act on, on standard error: a line that does not
// begin with a blank starts a new matter and is marked with the programme's
// name, indented lines continue it.
void print_advice(const std::vector<std::string>& lines);

// The programme's entry: the classic form or the option form, by the
// command line; returns the exit status (app/run/exit_status.h).
int console_main(int argc, const char* const argv[]);

void print_ruler();
void print_progress(int32_t percentage);
