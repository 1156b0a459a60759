// The command line of the option form: `tarvo-flash [OPTION]... [ADDRESS]`.
//
// The classic form, `tarvo-flash [ADDRESS [anything...]]`, is every command
// line whose first argument does not begin with "--"; it is read by main as
// it always was. Everything else is parsed here into a RunOptions, without
// touching any adapter; a command line that does not parse is a usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How the adapter of a run is chosen.
enum class AdapterBy {
    first_that_opens,  // the classic way: the first adapter that opens and configures
    serial,            // --serial SN
    description,       // --description TEXT
    port,              // --port PATH
    index,             // --index N
};

struct AdapterChoice {
    AdapterBy by = AdapterBy::first_that_opens;
    std::string text;  // serial number, description or port path
    int32_t index = -1;  // AdapterBy::index
};

enum class Action { flash, help, version, list };

struct RunOptions {
    Action action = Action::flash;
    std::optional<int32_t> unit_address;  // ADDRESS or --address; none: 0
    // The adapters chosen, in command-line order; empty: the first that
    // opens (or, with all_adapters, every one listed). More than one only as
    // several --serial: the same unit address flashed through each at once.
    std::vector<AdapterChoice> adapters;
    bool all_adapters = false; // --all: every adapter listed, each at once
    std::string image_path;   // --image; empty: the image built into the programme
    bool hw_reset = false;    // --hw-reset
    bool batch = false;       // --batch
    uint32_t deadline_ms = 0; // --deadline; 0: none
    std::string log_path;     // --log; empty: no record
    int trace_level = 0;      // --trace[=LEVEL]; 0: no traces
    std::string trace_path;   // --trace-file; empty: standard error

    // Several units at once, each through an adapter of its own.
    bool gang() const { return all_adapters || adapters.size() > 1; }
};

struct ParsedCommandLine {
    bool ok = false;
    RunOptions options;
    std::string error;  // why the command line is refused, when !ok
};

// True when the command line is the classic form.
bool is_classic_command_line(int argc, const char* const argv[]);

// Parses the option form (argv[0] is the programme's name).
ParsedCommandLine parse_command_line(int argc, const char* const argv[]);

// A unit address written out in full: optional blanks, an optional sign and
// decimal digits, nothing after them, within the signed 32-bit range. The
// value is the one the classic form takes from the same text.
bool parse_unit_address_strict(const char* text, int32_t* address);

// Seconds, whole or with up to three decimals ("90", "2.5"), more than 0
// and at most MAX_DEADLINE_S; the result in milliseconds.
constexpr uint32_t MAX_DEADLINE_S = 86400;
bool parse_deadline(const char* text, uint32_t* milliseconds);

// A trace level: a whole number from 1 to TRACE_LEVEL_MAX.
constexpr int TRACE_LEVEL_MAX = 11;
// The level of a --trace without one: everything.
constexpr int TRACE_LEVEL_DEFAULT = TRACE_LEVEL_MAX;
bool parse_trace_level(const char* text, int* level);

// "90 s", "2.5 s": a deadline as the operator wrote it.
std::string deadline_text(uint32_t milliseconds);
