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
    // opens. This release flashes one unit per run, so the parser accepts at
    // most one.
    std::vector<AdapterChoice> adapters;
    std::string image_path;   // --image; empty: the image built into the programme
    bool hw_reset = false;    // --hw-reset
    bool batch = false;       // --batch
    uint32_t deadline_ms = 0; // --deadline; 0: none
    std::string log_path;     // --log; empty: no record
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

// "90 s", "2.5 s": a deadline as the operator wrote it.
std::string deadline_text(uint32_t milliseconds);
