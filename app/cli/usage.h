// What the option form tells of itself: its help, a usage error, its version.
#pragma once

#include <string>

// --help, on standard output.
void print_help();
// A usage error: the reason and the usage line, on standard error.
void print_usage_error(const std::string& why);
// --version, on standard output.
void print_version();
