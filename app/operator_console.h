// The option form of the console: help, version, the adapter list, plain
// progress lines, and the run that ties them together.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class AppendFile;
class TProgramming;
struct LoadedImage;
struct RunIdentity;
struct RunOptions;

// Entry of the option form; returns the exit status (app/run/exit_status.h).
int option_main(int argc, const char* const argv[]);

// What the run's events and record say of it: a new run id, the gang and
// slot its parent gave, and the unit's name as the parent's summary has it.
RunIdentity run_identity_of(const RunOptions& options);

// What every run of the option form does before it touches an adapter:
// open the --log file, print the banner (with --json: the run_began event,
// when `began`), load the image (a release file into `engine`, made for it)
// and judge it. Returns the exit status when the run ends there (its record
// written), or -1 with the image in `image`.
int prepare_run(const RunOptions& options, const RunIdentity& run, bool began, AppendFile& log,
                std::unique_ptr<TProgramming>& engine, LoadedImage& image);

// --help, on standard output.
void print_help();
// A usage error: the reason and the usage line, on standard error.
void print_usage_error(const std::string& why);
// --version, on standard output.
void print_version();
// --list: one line per adapter on standard output; returns the exit status.
int list_adapters();

// Progress when standard output is no terminal: a line at every tenth,
// "Progress: 40 %". Has the engine's progress callback's signature.
void print_progress_lines(int32_t percentage);
