// The command line: which form it is, and the option form read into a
// RunOptions.
//
// The classic form, `tarvo-flash [ADDRESS [anything...]]`, is every command
// line in which no argument asks for anything else: none begins with "--",
// none is a request for help ("-h", "-?", "/?", "-help") or the version
// ("-V"), and none is a short option ("-x..."). It is read by the classic
// entry as it always was. Everything else is parsed here, GNU style and
// without touching any adapter; a command line that does not parse is a
// usage error.
//
// An option is defined by its row of the table of options
// (app/cli/option_table.h), which says what is made from the rows.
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
    location,          // --location PLACE: the adapter's USB place, as --list shows it
};

// How an adapter is chosen in a word: the name of the option that chose it
// ("serial", "index", ...), "first" for the classic way.
const char* adapter_by_word(AdapterBy by);

struct AdapterChoice {
    AdapterBy by = AdapterBy::first_that_opens;
    std::string text;    // serial number, description or port path
    int32_t index = -1;  // AdapterBy::index

    bool operator==(const AdapterChoice&) const = default;
};

// In the order in which one given with another wins: --help over --version
// over --list.
enum class Action { flash, list, version, help };

// --color: whether PASS and FAIL are shown in colour (app/cli/colour.h).
enum class ColorWhen { automatic, always, never };

// A tag of the run's record: --tag KEY=VALUE.
struct RecordTag {
    std::string key;    // a short name: a letter, then letters, digits, '_', '.', '-'
    std::string value;  // any text

    bool operator==(const RecordTag&) const = default;
};

struct RunOptions {
    Action action = Action::flash;
    std::optional<int32_t> unit_address;  // ADDRESS or --address, 0 to 65535; none: 0
    // The adapters chosen, in command-line order; empty: the first that
    // opens (or, with all_adapters, every one listed; with slots_path, the
    // slots of the map). More than one only as several --serial and
    // --location: the same unit address flashed through each at once.
    std::vector<AdapterChoice> adapters;
    bool all_adapters = false;               // --all: every adapter listed, each at once
    std::string slots_path;                  // --slots: the slot map's adapters, each at once
    std::string image_path;                  // --image; empty: the image built into the programme
    bool hw_reset = false;                   // --hw-reset
    bool batch = false;                      // --batch
    bool json = false;                       // --json: the run's events as JSON lines instead of the console text
    ColorWhen color = ColorWhen::automatic;  // --color
    uint32_t deadline_ms = 0;                // --deadline; 0: none
    std::string log_path;                    // --log; empty: no record
    int trace_level = 0;                     // --trace[=LEVEL]; 0: no traces
    std::string trace_path;                  // --trace-file; empty: standard error
    std::vector<RecordTag> tags;             // --tag, in command-line order, each key once
    std::string expect_sha256;               // --expect-sha256, in lower case; empty: any image
    std::string job_path;                    // --job; empty: none (app/cli/job_file.h merges it in)
    // Where a gang's child run hands its record to the parent (a file the
    // parent names; not shown in --help); empty: nowhere.
    std::string record_path;
    // The gang a child run belongs to, and the slot it flashes; both set by
    // a gang's parent (not shown in --help); empty: none.
    std::string gang_id;
    std::string slot_name;
    // The station session a run belongs to (set by the station; not shown in
    // --help); empty: none.
    std::string session_id;
    // --wait[=SECONDS]: wait for the chosen adapters to appear; wait_ms 0:
    // without end.
    bool wait = false;
    uint32_t wait_ms = 0;
    // --station[=plug]: the operator's loop at a fixture (app/station/station.h);
    // station_plug: an adapter plugged into a slot is its trigger.
    bool station = false;
    bool station_plug = false;
    // --serve[=ADDRESS:PORT]: the station's page and API over HTTP (web/);
    // serve_address as given, "" for the default. --serve-token-file: the
    // token that starting and stopping over HTTP need.
    bool serve = false;
    std::string serve_address;
    std::string serve_token_path;

    // Several units at once, each through an adapter of its own.
    bool gang() const { return all_adapters || adapters.size() > 1 || !slots_path.empty(); }

    bool operator==(const RunOptions&) const = default;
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

// The arguments (after the programme's name) that parse back into
// `options`; what a gang's child run is started with.
std::vector<std::string> command_line_of(const RunOptions& options);

// --help's option list, by groups, from the table of options.
std::string option_help_text();

// Every option a user may type, as a completion offers it: "--serial=" for
// one that takes a value, "--all" for one that does not, "--trace" for one
// whose value is optional.
std::vector<std::string> option_completions();

// A unit address written out in full: optional blanks, an optional sign and
// decimal digits, nothing after them, within the signed 32-bit range. The
// value is the one the classic form takes from the same text.
bool parse_unit_address_strict(const char* text, int32_t* address);

// The unit address from the first argument, converted as atoi converts
// (leading blanks, a sign, digits up to the first non-digit; 0 when the text
// does not begin with a number). A number beyond the signed 32-bit range is
// clamped to 2147483647 or -2147483648, where atoi itself has no defined result.
int32_t parse_unit_address(const char* text);

// The addresses a unit can have: the engine keeps 16 bits of an address.
constexpr int32_t MAX_UNIT_ADDRESS = 65535;

// Seconds, whole or with up to three decimals ("90", "2.5"), more than 0
// and at most MAX_DEADLINE_S; the result in milliseconds.
constexpr uint32_t MAX_DEADLINE_S = 86400;
bool parse_deadline(const char* text, uint32_t* milliseconds);

// A tag's KEY as --tag takes it: 1 to MAX_TAG_KEY characters, a letter,
// then letters, digits, '_', '.', '-'.
constexpr size_t MAX_TAG_KEY = 32;
bool is_tag_key(const std::string& key);

// "90 s", "2.5 s": a deadline as the operator wrote it.
std::string deadline_text(uint32_t milliseconds);
