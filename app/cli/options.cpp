// Parsing the option form of the command line, GNU style: --name,
// --name=value and --name value; "--" ends the options. Names are taken
// whole, never abbreviated, so a script keeps meaning what it says.
// The table of options (app/cli/option_table.h) is below.
#include "app/cli/options.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "app/cli/option_table.h"
#include "status/diagnostics.h"
#include "status/trace.h"
#include "status/whole_number.h"
#include "web/serve_access.h"

// Turns an argument vector into RunOptions and RunOptions back into arguments, both driven by the
// rows of OPTION_ROWS. Parser walks the arguments once, finds each name's row and lets the row's
// bind function write the field; rules that need the whole command line wait for finish(). The
// bind functions share this state: the options being filled, the message of a refusal, and notes
// that finish() reads. Job files use the same rows through bind_option() and option_held(), and
// command_line_of() calls the emit functions, so a row's bind and emit must agree on the text they
// read and write.
struct OptionParse {
    RunOptions& options;
    std::string error;
    // Holds the name with its dashes, such as "--image", or the bare word ADDRESS when the
    // positional address is the only flashing request.
    std::string first_flash_option;              // for '--list'
    // Grows in step with options.adapters: bind_adapter() adds one entry to each, in command-line
    // order.
    std::vector<const OptionRow*> adapter_rows;  // how each adapter was chosen

    // Returns false so that a bind function can refuse in a single return statement. One message
    // is enough, because the parser stops at the first refusal.
    bool fail(const std::string& why) {
        error = why;
        return false;
    }
};

// These words double as option names: emit_adapters() puts "--" before them, so each must equal
// the name of its row in OPTION_ROWS. First_that_opens has no option of its own, and
// emit_adapters() skips it before asking for a word.
const char* adapter_by_word(AdapterBy by) {
    switch (by) {
        case AdapterBy::serial: return "serial";
        case AdapterBy::description: return "description";
        case AdapterBy::port: return "port";
        case AdapterBy::index: return "index";
        case AdapterBy::location: return "location";
        case AdapterBy::first_that_opens: break;
    }
    return "first";
}

namespace {

// Built by appending: g++ 12 at -O2 warns falsely (-Wrestrict) on "'" + std::string.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    out += text;
    out += '\'';
    return out;
}

// The value is joined with "=" and never made a separate argument. That is the one form in which
// an optional value is read at all, and in which a required value may itself begin with "--".
std::string with_value(const OptionRow& row, std::string_view value) {
    std::string out = option_text(row.name);
    out += '=';
    out += value;
    return out;
}

// A trace level: a whole number from 1 to TRACE_ALL (status/trace.h), the
// level of a --trace without one.
bool parse_trace_level(std::string_view text, int* level) {
    // The upper bound is left to parse_digits(); zero is refused here because a trace_level of 0
    // stands for no tracing, as emit_trace() reads it.
    uint64_t value = 0;
    if (!parse_digits(text, TRACE_ALL, &value) || value < 1) return false;
    *level = static_cast<int>(value);
    return true;
}

// A SHA-256 as 64 hexadecimal digits of either case; the digits in lower
// case into `digits`.
bool parse_sha256(const std::string& text, std::string* digits) {
    // The length is checked first, then every character. The result is gathered in a local string,
    // so a refused text leaves the caller's digits as they were.
    if (text.size() != 64) return false;
    std::string lower;
    for (char c : text) {
        if (!is_hex_digit(c)) return false;
        // Only A to F are moved to lower case: 'C' is 2 past 'A' and becomes 'c', 2 past 'a'.
        // Stored hashes therefore have one spelling, whichever case was typed.
        lower += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    *digits = lower;
    return true;
}

// A tag as --tag takes it: "KEY=VALUE", VALUE any text.
bool parse_tag(const std::string& text, RecordTag* tag) {
    // The first '=' divides the text, so "note=a=b" gives the key "note" and the value "a=b".
    // "line=" is taken with an empty value, while "=3" is refused because its key is empty.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || !is_tag_key(text.substr(0, equals))) return false;
    *tag = RecordTag{text.substr(0, equals), text.substr(equals + 1)};
    return true;
}

// A run or gang id as this programme makes them (app/run/run_id.h): a UUID in
// lower case, "8-4-4-4-12" hexadecimal digits.
bool is_run_id(const std::string& text) {
    // 36 characters are 32 digits and 4 dashes. With groups of 8, 4, 4, 4 and 12 digits the dashes
    // fall at positions 8, 13, 18 and 23, counted from 0. Only this shape is tested, not what the
    // digits encode.
    if (text.size() != 36) return false;
    for (size_t k = 0; k < text.size(); ++k) {
        const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash ? text[k] != '-' : !is_hex_digit(text[k]) || (text[k] >= 'A' && text[k] <= 'F')) return false;
    }
    return true;
}

// Writes milliseconds as seconds with exactly three decimals, so 1050 becomes "1.050" and 2500
// becomes "2.500". The zero padding matters: without it 1050 would read as "1.50". Three decimals
// is also the most that parse_deadline() accepts, so an emitted value can be bound again.
std::string deadline_seconds(uint32_t milliseconds) {
    // The largest 32-bit value gives "4294967.295", 11 characters, which fits with room to spare.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%u.%03u", milliseconds / 1000, milliseconds % 1000);
    return seconds;
}

// ---- bindings: how a row sets its value and writes it back ----------------

template <bool RunOptions::*FIELD>
bool bind_flag(OptionParse& parse, const OptionRow&, const std::string&) {
    // The field is a template argument, so each flag gets a plain function of its own whose
    // address can stand in the constexpr table. The value is ignored: option() has already refused
    // a flag written with "=".
    parse.options.*FIELD = true;
    return true;
}
template <bool RunOptions::*FIELD>
void emit_flag(const RunOptions& options, const OptionRow& row, Arguments& args) {
    // Nothing is written for false, since a flag has no spelling that turns it off; an absent flag
    // already says so.
    if (options.*FIELD) args.push_back(option_text(row.name));
}

template <std::string RunOptions::*FIELD>
bool bind_text(OptionParse& parse, const OptionRow&, const std::string& value) {
    // An empty value does not come from the command line, where option() refuses it for an option
    // that requires one. That leaves "" free to mean "not given", which is how emit_text() reads
    // it.
    parse.options.*FIELD = value;
    return true;
}
template <std::string RunOptions::*FIELD>
void emit_text(const RunOptions& options, const OptionRow& row, Arguments& args) {
    if (!(options.*FIELD).empty()) args.push_back(with_value(row, options.*FIELD));
}

// The bindings of a flag and of a text, each of one field.
template <bool RunOptions::*FIELD>
constexpr OptionBinding FLAG{bind_flag<FIELD>, emit_flag<FIELD>};
// Rows whose text must be checked first, such as expect-sha256 and the ids, pair their own bind
// function with emit_text() instead of using this.
template <std::string RunOptions::*FIELD>
constexpr OptionBinding TEXT{bind_text<FIELD>, emit_text<FIELD>};

template <Action ACTION>
void emit_action(const RunOptions& options, const OptionRow& row, Arguments& args) {
    if (options.action == ACTION) args.push_back(option_text(row.name));
}
template <Action ACTION>
bool bind_action(OptionParse& parse, const OptionRow&, const std::string&) {
    // Of several information options the one with the greatest Action value wins, whatever their
    // order on the command line, so "--list --help" and "--help --list" give the same action. The
    // order of Action's enumerators is therefore part of the behaviour.
    parse.options.action = std::max(parse.options.action, ACTION);
    return true;
}

// The adapter choices: every kind binds its own, and the first row writes
// them all back in their command-line order (the others write none).
template <AdapterBy BY>
bool bind_adapter(OptionParse& parse, const OptionRow& row, const std::string& value) {
    // An index of -1 marks a choice that is not made by position; the index branch below replaces
    // the whole choice.
    AdapterChoice choice{BY, value, -1};
    if constexpr (BY == AdapterBy::index) {
        uint64_t index = 0;
        // The limit of INT32_MAX makes the later cast to int32_t exact.
        if (!parse_digits(value, INT32_MAX, &index)) {
            return parse.fail("invalid adapter index " + quoted(value) + ": a number from 0 up is expected");
        }
        // The text is written anew from the number, so the choice carries one spelling of the
        // index however it was typed.
        choice = AdapterChoice{BY, std::to_string(index), static_cast<int32_t>(index)};
    }
    // Only these two kinds may be given several times, so only they need a check for repeats;
    // finish() refuses a second adapter of the other kinds. The comparison stays within one kind
    // and is exact: a serial number is not compared with a USB place.
    if constexpr (BY == AdapterBy::serial || BY == AdapterBy::location) {
        for (const AdapterChoice& a : parse.options.adapters) {
            if (a.by == BY && a.text == value) {
                return parse.fail((BY == AdapterBy::serial ? "serial number " : "USB place ") + quoted(value) +
                                  " is given twice");
            }
        }
    }
    parse.options.adapters.push_back(choice);
    // finish() needs the row as well as the choice, to see whether it may stand beside others and
    // to name the option in its message.
    parse.adapter_rows.push_back(&row);
    return true;
}
// Writes the choices of every kind in the order they were given, and so belongs to one row alone;
// a second row with this function would double all adapters. Because its output says nothing about
// a single kind, each adapter row also has a holds function for option_held().
void emit_adapters(const RunOptions& options, const OptionRow&, Arguments& args) {
    for (const AdapterChoice& choice : options.adapters) {
        if (choice.by == AdapterBy::first_that_opens) continue;
        std::string arg = option_text(adapter_by_word(choice.by)) + "=";
        arg += choice.by == AdapterBy::index ? std::to_string(choice.index) : choice.text;
        args.push_back(arg);
    }
}
// Tells whether at least one choice of this kind is present, which is what lets a job file see
// that, say, '--port' was given.
template <AdapterBy BY>
bool holds_adapter(const RunOptions& options) {
    for (const AdapterChoice& choice : options.adapters) {
        if (choice.by == BY) return true;
    }
    return false;
}

// --address and ADDRESS.
bool bind_address(OptionParse& parse, const OptionRow&, const std::string& value) {
    // Both spellings end here: take() calls this for '--address', and positional() calls it
    // directly. The range is tested on the parsed number, and the options are touched only after
    // it passes.
    int32_t address = 0;
    if (!parse_unit_address_strict(value.c_str(), &address) || address < 0 || address > MAX_UNIT_ADDRESS) {
        return parse.fail("invalid unit address " + quoted(value) + ": a whole number from 0 to " +
                          std::to_string(MAX_UNIT_ADDRESS) + " is expected");
    }
    parse.options.unit_address = address;
    return true;
}
void emit_address(const RunOptions& options, const OptionRow& row, Arguments& args) {
    // The test is whether an address was given, not whether it is nonzero, so address 0 is written
    // back as "--address=0".
    if (options.unit_address) args.push_back(with_value(row, std::to_string(*options.unit_address)));
}

bool bind_deadline(OptionParse& parse, const OptionRow&, const std::string& value) {
    if (parse_deadline(value.c_str(), &parse.options.deadline_ms)) return true;
    return parse.fail("invalid deadline " + quoted(value) + ": seconds above 0 and at most " +
                      std::to_string(MAX_DEADLINE_S) + " are expected, such as 90 or 2.5");
}
void emit_deadline(const RunOptions& options, const OptionRow& row, Arguments& args) {
    // A deadline_ms of 0 means no deadline. No given deadline can collide with that, because
    // parse_deadline() refuses zero.
    if (options.deadline_ms != 0) args.push_back(with_value(row, deadline_seconds(options.deadline_ms)));
}

bool bind_wait(OptionParse& parse, const OptionRow&, const std::string& value) {
    // The flag is set before the time is looked at, since a bare '--wait' is complete without one.
    // Then wait_ms is left alone, and emit_wait() reads 0 there as waiting without a limit.
    parse.options.wait = true;
    if (value.empty() || parse_deadline(value.c_str(), &parse.options.wait_ms)) return true;
    return parse.fail("invalid waiting time " + quoted(value) + ": seconds above 0 and at most " +
                      std::to_string(MAX_DEADLINE_S) + " are expected, such as 30 or 2.5");
}
void emit_wait(const RunOptions& options, const OptionRow& row, Arguments& args) {
    if (!options.wait) return;
    // A limit of 2500 ms is written as "--wait=2.500"; without a limit the bare option is written,
    // because "--wait=0.000" would be refused when bound.
    args.push_back(options.wait_ms != 0 ? with_value(row, deadline_seconds(options.wait_ms)) : option_text(row.name));
}

bool bind_station(OptionParse& parse, const OptionRow&, const std::string& value) {
    // The empty value is the bare '--station'; option() has already refused '--station=' with
    // nothing after the sign.
    if (!value.empty() && value != "plug") {
        return parse.fail("invalid station trigger " + quoted(value) + ": '--station' or '--station=plug' is expected");
    }
    parse.options.station = true;
    parse.options.station_plug = value == "plug";
    return true;
}
void emit_station(const RunOptions& options, const OptionRow& row, Arguments& args) {
    if (options.station) args.push_back(options.station_plug ? with_value(row, "plug") : option_text(row.name));
}

// --serve[=ADDRESS:PORT]: a numeric address and a port, checked here; ""
// is the default address.
bool bind_serve(OptionParse& parse, const OptionRow&, const std::string& value) {
    std::string host;
    uint16_t port = 0;
    std::string error;
    // Host and port are parsed only to check the text and are then dropped. The options keep the
    // text as given, so emit_serve() can write it back unchanged, or write the bare option when it
    // is empty.
    if (!parse_serve_address(value, &host, &port, &error)) return parse.fail(error);
    parse.options.serve = true;
    parse.options.serve_address = value;
    return true;
}
void emit_serve(const RunOptions& options, const OptionRow& row, Arguments& args) {
    if (options.serve)
        args.push_back(options.serve_address.empty() ? option_text(row.name) : with_value(row, options.serve_address));
}
// The page follows a station or several units at once.
std::string serve_refuses(const RunOptions& options) {
    // This reads fields that other options set, so finish() calls it only after the last argument;
    // '--serve' may therefore come before the '--station' or the adapters it depends on.
    if (options.station || options.gang()) return "";
    return "'--serve' needs '--station', or several units at once ('--slots', '--all', or several '--serial' or "
           "'--location')";
}

bool bind_tag(OptionParse& parse, const OptionRow&, const std::string& value) {
    RecordTag tag;
    if (!parse_tag(value, &tag)) {
        return parse.fail("invalid tag " + quoted(value) + ": KEY=VALUE is expected, KEY a letter, then up to " +
                          std::to_string(MAX_TAG_KEY - 1) + " letters, digits, '_', '.' or '-'");
    }
    // Within one command line a key is given once. merge_tags() in the job file reader relies on
    // the keys being settled here when it lets these tags take the place of a job's.
    for (const RecordTag& given : parse.options.tags) {
        if (given.key == tag.key) return parse.fail("tag " + quoted(tag.key) + " is given twice");
    }
    parse.options.tags.push_back(tag);
    return true;
}
void emit_tags(const RunOptions& options, const OptionRow& row, Arguments& args) {
    // One argument is written for each tag, in the order given. A value that contains '='
    // survives, since parse_tag() divides at the first one only.
    for (const RecordTag& tag : options.tags) args.push_back(with_value(row, tag.key + "=" + tag.value));
}

bool bind_sha256(OptionParse& parse, const OptionRow&, const std::string& value) {
    if (parse_sha256(value, &parse.options.expect_sha256)) return true;
    return parse.fail("invalid SHA-256 " + quoted(value) + ": 64 hexadecimal digits are expected");
}

template <std::string RunOptions::*FIELD>
bool bind_id(OptionParse& parse, const OptionRow& row, const std::string& value) {
    // One function serves both id options; the row's name only picks the word for the message.
    if (!is_run_id(value)) {
        return parse.fail(std::string("invalid ") + (row.name == "gang-id" ? "gang" : "session") + " id " +
                          quoted(value));
    }
    parse.options.*FIELD = value;
    return true;
}

bool bind_trace(OptionParse& parse, const OptionRow&, const std::string& value) {
    if (value.empty()) {
        // A bare '--trace' is stored as the highest level, so emit_trace() writes it back with
        // that number and not as the bare option. A stored 0 means that tracing is off.
        parse.options.trace_level = TRACE_ALL;
    } else if (!parse_trace_level(value, &parse.options.trace_level)) {
        return parse.fail("invalid trace level " + quoted(value) + ": a number from 1 to " + std::to_string(TRACE_ALL) +
                          " is expected");
    }
    return true;
}
void emit_trace(const RunOptions& options, const OptionRow& row, Arguments& args) {
    if (options.trace_level != 0) args.push_back(with_value(row, std::to_string(options.trace_level)));
}

// A word's position is its enumerator's value: bind_color() casts the position to ColorWhen and
// emit_color() casts back. Reordering either the words or the enumerators alone would silently
// swap the choices.
constexpr std::string_view COLOR_WORDS[] = {"auto", "always", "never"};  // in ColorWhen's order
bool bind_color(OptionParse& parse, const OptionRow&, const std::string& value) {
    for (size_t k = 0; k < std::size(COLOR_WORDS); ++k) {
        if (value == COLOR_WORDS[k]) {
            parse.options.color = static_cast<ColorWhen>(k);
            return true;
        }
    }
    return parse.fail("invalid colour choice " + quoted(value) + ": 'auto', 'always' or 'never' is expected");
}
void emit_color(const RunOptions& options, const OptionRow& row, Arguments& args) {
    // The automatic choice is the default and is not written, so an explicit '--color=auto' does
    // not count as held in option_held() either.
    if (options.color != ColorWhen::automatic) {
        args.push_back(with_value(row, COLOR_WORDS[static_cast<size_t>(options.color)]));
    }
}

// The row "slots" spells out the same five names after "all", so a new kind of adapter option has
// to be added in both places to be refused beside '--all' and '--slots'.
constexpr std::string_view ADAPTER_OPTIONS = "serial description port index location";

// The one table of options, in --help's order.
constexpr OptionRow OPTION_ROWS[] = {
    {.name = "serial",
     .value = OptionValue::required,
     .value_name = "SN",
     .group = OptionGroup::adapter,
     .repeat = OptionRepeat::adds,
     .binding = {.bind = bind_adapter<AdapterBy::serial>,
                 .emit = emit_adapters,
                 .holds = holds_adapter<AdapterBy::serial>},
     .help = "the adapter with this serial number; given more than\nonce, the unit behind each of them, all at once",
     .brief = "the adapter with this serial number; more than once: the unit behind each, all at once"},
    {.name = "description",
     .value = OptionValue::required,
     .value_name = "TEXT",
     .group = OptionGroup::adapter,
     .repeat = OptionRepeat::one_per_run,
     .binding = {.bind = bind_adapter<AdapterBy::description>, .holds = holds_adapter<AdapterBy::description>},
     .help = "the adapter with this description"},
    {.name = "port",
     .value = OptionValue::required,
     .value_name = "PATH",
     .group = OptionGroup::adapter,
     .repeat = OptionRepeat::one_per_run,
     .binding = {.bind = bind_adapter<AdapterBy::port>, .holds = holds_adapter<AdapterBy::port>},
     .help = "the adapter at this port, e.g. /dev/ttyUSB0",
     .help_windows = "the adapter at this port, e.g. COM3",
     .brief = "the adapter at this port",
     .completes = OptionCompletes::ports},
    {.name = "index",
     .value = OptionValue::required,
     .value_name = "N",
     .group = OptionGroup::adapter,
     .repeat = OptionRepeat::one_per_run,
     .binding = {.bind = bind_adapter<AdapterBy::index>, .holds = holds_adapter<AdapterBy::index>},
     .help = "the adapter at position N of --list",
     .brief = "the adapter at this position of --list"},
    {.name = "location",
     .value = OptionValue::required,
     .value_name = "PLACE",
     .group = OptionGroup::adapter,
     .repeat = OptionRepeat::adds,
     .binding = {.bind = bind_adapter<AdapterBy::location>, .holds = holds_adapter<AdapterBy::location>},
     .help = "the adapter at this USB place (--list's last column);\ngiven more than once, the unit behind each, all "
             "at once",
     .brief = "the adapter at this USB place; more than once: the unit behind each, all at once"},
    {.name = "all",
     .group = OptionGroup::adapter,
     .conflicts = ADAPTER_OPTIONS,
     .binding = FLAG<&RunOptions::all_adapters>,
     .help = "every adapter found: the unit behind each, all at once"},
    {.name = "slots",
     .value = OptionValue::required,
     .value_name = "FILE",
     .group = OptionGroup::adapter,
     .conflicts = "all serial description port index location",
     .binding = TEXT<&RunOptions::slots_path>,
     .help = "the slots of this map, the unit behind each, all at\nonce; a line: a name, then a USB place or serial",
     .brief = "the slots of this map, the unit behind each, all at once",
     .completes = OptionCompletes::files,
     .job_key = "slots",
     .job_value = JobValue::path,
     .job_rank = 6},
    {.name = "wait",
     .value = OptionValue::optional,
     .value_name = "SECONDS",
     .group = OptionGroup::adapter,
     .binding = {.bind = bind_wait, .emit = emit_wait},
     .help = "wait for the adapter(s) to appear, up to SECONDS (no\nlimit when not given), instead of ending at once",
     .brief = "wait for the adapters to appear, up to SECONDS"},
    {.name = "address",
     .value = OptionValue::required,
     .value_name = "N",
     .group = OptionGroup::flashing,
     .binding = {.bind = bind_address, .emit = emit_address},
     .help = "the unit's bus address, 0 to 65535 (instead of ADDRESS)",
     .brief = "the unit's bus address (instead of ADDRESS)",
     .job_key = "address",
     .job_value = JobValue::whole_number,
     .job_rank = 3,
     .job_error = "must be a whole number from 0 to 65535"},
    {.name = "image",
     .value = OptionValue::required,
     .value_name = "FILE",
     .group = OptionGroup::flashing,
     .binding = TEXT<&RunOptions::image_path>,
     .help = "flash this release file instead of the built-in image",
     .completes = OptionCompletes::files,
     .job_key = "image",
     .job_value = JobValue::path,
     .job_rank = 1,
     .job_fixed = "the image"},
    {.name = "hw-reset",
     .group = OptionGroup::flashing,
     .binding = FLAG<&RunOptions::hw_reset>,
     .help = "enter the bootloader by a reset pulse on RTS"},
    {.name = "deadline",
     .value = OptionValue::required,
     .value_name = "SECONDS",
     .group = OptionGroup::flashing,
     .binding = {.bind = bind_deadline, .emit = emit_deadline},
     .help = "end the run with TIMEOUT_ERROR when it takes longer",
     .job_key = "deadline",
     .job_value = JobValue::seconds,
     .job_rank = 4,
     .job_error = "must be seconds above 0 and at most 86400, such as 90 or 2.5"},
    {.name = "batch",
     .group = OptionGroup::flashing,
     .flashing = false,
     .binding = FLAG<&RunOptions::batch>,
     .help = "no Enter prompt at the end"},
    {.name = "log",
     .value = OptionValue::required,
     .value_name = "FILE",
     .group = OptionGroup::flashing,
     .binding = TEXT<&RunOptions::log_path>,
     .help = "append a JSON record of the run (of each unit) to FILE",
     .brief = "append a JSON record of the run to this file",
     .completes = OptionCompletes::files,
     .job_key = "log",
     .job_value = JobValue::path,
     .job_rank = 5},
    {.name = "json",
     .group = OptionGroup::flashing,
     .binding = FLAG<&RunOptions::json>,
     .help = "write the run's events to standard output as JSON, one\nobject a line, instead of the console text; no "
             "prompt",
     .brief = "the run's events as JSON lines instead of the console text"},
    {.name = "color",
     .value = OptionValue::required,
     .value_name = "WHEN",
     .group = OptionGroup::flashing,
     .flashing = false,
     .binding = {.bind = bind_color, .emit = emit_color},
     .help = "PASS in green and FAIL in red on a terminal: auto\n(unless NO_COLOR is set), always or never",
     .brief = "PASS in green and FAIL in red: auto, always or never",
     .completes = OptionCompletes::choices,
     .choices = "auto always never"},
    {.name = "tag",
     .value = OptionValue::required,
     .value_name = "KEY=VALUE",
     .group = OptionGroup::flashing,
     .repeat = OptionRepeat::adds,
     .binding = {.bind = bind_tag, .emit = emit_tags},
     .help = "add KEY and VALUE to the record's tags (repeatable)",
     .brief = "add KEY=VALUE to the record's tags",
     .job_key = "tags",
     .job_value = JobValue::tags,
     .job_rank = 7},
    {.name = "expect-sha256",
     .value = OptionValue::required,
     .value_name = "HEX",
     .group = OptionGroup::flashing,
     .binding = {.bind = bind_sha256, .emit = emit_text<&RunOptions::expect_sha256>},
     .help = "refuse any image whose SHA-256 is not HEX",
     .brief = "refuse any image whose SHA-256 is not this",
     .job_key = "sha256",
     .job_value = JobValue::text,
     .job_rank = 2,
     .job_fixed = "the image's SHA-256",
     .job_error = "{value} is not 64 hexadecimal digits"},
    {.name = "job",
     .value = OptionValue::required,
     .value_name = "FILE",
     .group = OptionGroup::flashing,
     .binding = TEXT<&RunOptions::job_path>,
     .help = "take the image, its SHA-256, the address, deadline, log,\nslots and tags from this JSON job file",
     .brief = "take the image, hash, address, deadline, log, slots and tags from this JSON file",
     .completes = OptionCompletes::files},
    {.name = "station",
     .value = OptionValue::optional,
     .value_name = "TRIGGER",
     .group = OptionGroup::flashing,
     .binding = {.bind = bind_station, .emit = emit_station},
     .help = "an operator's loop: flash every slot at each Enter or\nscanned serial number (TRIGGER plug: as soon as "
             "its\nadapter is plugged in), show PASS or FAIL, count the\nyield; q or the end of input ends the session",
     .brief = "an operator's loop at a fixture: flash every slot per Enter or scan, or as plugged in",
     .completes = OptionCompletes::choices,
     .choices = "plug"},
    {.name = "serve",
     .value = OptionValue::optional,
     .value_name = "ADDRESS",
     .group = OptionGroup::flashing,
     .refuses = serve_refuses,
     .binding = {.bind = bind_serve, .emit = emit_serve},
     .help =
         "with --station or several units: a live page and an\nHTTP API at ADDRESS, IP:PORT (default 127.0.0.1:8470)",
     .brief = "a live page of the slots and an HTTP API at this IP:PORT"},
    {.name = "serve-token-file",
     .value = OptionValue::required,
     .value_name = "FILE",
     .group = OptionGroup::flashing,
     .needs = "serve",
     .binding = TEXT<&RunOptions::serve_token_path>,
     .help = "the token that starting and stopping over HTTP need;\nneeded to listen beyond this computer",
     .brief = "the token that starting and stopping over HTTP need",
     .completes = OptionCompletes::files},
    {.name = "trace",
     .value = OptionValue::optional,
     .value_name = "LEVEL",
     .group = OptionGroup::diagnostics,
     .flashing = false,
     .binding = {.bind = bind_trace, .emit = emit_trace},
     .help = "write traces of levels 1 to LEVEL (1-11; 11 when not\ngiven) to standard error: 1 the adapter, 2 the\n"
             "course of the flashing, 4 every read and write,\n7 the latency timer, 11 every Hamming frame",
     .brief = "write traces of levels 1 to LEVEL to standard error",
     .completes = OptionCompletes::choices,
     .choices = "1 2 4 7 11"},
    {.name = "trace-file",
     .value = OptionValue::required,
     .value_name = "FILE",
     .group = OptionGroup::diagnostics,
     .flashing = false,
     .needs = "trace",
     .binding = TEXT<&RunOptions::trace_path>,
     .help = "append the traces to FILE instead",
     .brief = "append the traces to this file instead",
     .completes = OptionCompletes::files},
    {.name = "list",
     .group = OptionGroup::information,
     .flashing = false,
     .alone = true,
     .binding = {.bind = bind_action<Action::list>, .emit = emit_action<Action::list>},
     .help = "list the adapters, one per line, and exit"},
    {.name = "version",
     .group = OptionGroup::information,
     .flashing = false,
     .binding = {.bind = bind_action<Action::version>, .emit = emit_action<Action::version>},
     .help = "show the programme's and the built-in image's versions"},
    {.name = "help",
     .group = OptionGroup::information,
     .flashing = false,
     .binding = {.bind = bind_action<Action::help>, .emit = emit_action<Action::help>},
     .help = "show this help and exit",
     .brief = "show the options and exit"},
    // For the programme's own use: where a gang's child hands its record to
    // the parent, the gang and slot it belongs to, the station's session.
    {.name = "record-file",
     .value = OptionValue::required,
     .value_name = "FILE",
     .binding = TEXT<&RunOptions::record_path>},
    {.name = "gang-id",
     .value = OptionValue::required,
     .value_name = "ID",
     .binding = {.bind = bind_id<&RunOptions::gang_id>, .emit = emit_text<&RunOptions::gang_id>}},
    {.name = "slot-name",
     .value = OptionValue::required,
     .value_name = "NAME",
     .binding = TEXT<&RunOptions::slot_name>},
    {.name = "session-id",
     .value = OptionValue::required,
     .value_name = "ID",
     .binding = {.bind = bind_id<&RunOptions::session_id>, .emit = emit_text<&RunOptions::session_id>}},
};

// The order here is the order of the sections in --help and the manual page, and each section
// gathers its own rows from the table. OptionGroup::hidden has no title, which is what keeps the
// programme's internal options out of both texts.
constexpr OptionGroupTitle GROUP_TITLES[] = {
    {OptionGroup::adapter, "Choosing the adapter (default: the first one that opens):", "Choosing the adapter"},
    {OptionGroup::flashing, "Flashing:", "Flashing"},
    {OptionGroup::diagnostics, "Diagnostics:", "Diagnostics"},
    {OptionGroup::information, "Information:", "Information"},
};

// The match is on the whole name, so "--ser" finds nothing. A null result means an unknown option;
// the calls that use the result unchecked pass "help", "version" or "address" and depend on those
// rows staying in the table.
const OptionRow* find_row(std::string_view name) {
    for (const OptionRow& row : OPTION_ROWS) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// A text shorter than the prefix is simply unequal, because substr() stops at the end of the text.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The short spellings that ask for help or the version on any command line.
bool is_help_request(std::string_view arg) { return arg == "-h" || arg == "-?" || arg == "/?" || arg == "-help"; }
bool is_version_request(std::string_view arg) { return arg == "-V"; }
// "-x...", a short option: none is known but the requests above.
bool is_short_option(std::string_view arg) {
    // A dash followed by a digit is not an option: "-5" goes on to be read as a unit address and
    // gets the message about addresses. A lone "-" is treated the same way.
    return arg.size() >= 2 && arg[0] == '-' &&
           ((arg[1] >= 'a' && arg[1] <= 'z') || (arg[1] >= 'A' && arg[1] <= 'Z') || arg[1] == '?');
}

// Serves one command line: run() walks it once and leaves either filled options or an error. The
// options belong to the caller and are written as the arguments are read, so they must outlive the
// parser.
class Parser {
public:
    explicit Parser(RunOptions& options) : parse_{options, {}, {}, {}} {}

    // Why the command line is refused, once run() returned false.
    const std::string& error() const { return parse_.error; }

    bool run(int argc, const char* const argv[]) {
        bool options_ended = false;
        // Starts at 1 to pass over the programme's name. The index is handed to option() by
        // reference, because an option may take the next argument as its value.
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
            bool ok = true;
            if (options_ended) {
                // After "--" everything is positional, even a text such as "--list", which is then
                // refused as an address and not obeyed as an option.
                ok = positional(arg);
            } else if (arg == "--") {
                options_ended = true;
            } else if (starts_with(arg, "--")) {
                ok = option(arg.substr(2), argc, argv, i);
            } else if (is_help_request(arg)) {
                // The short spellings go through take() like the long ones, so they are recorded
                // in given_ and finish() treats them alike.
                ok = take(*find_row("help"), "");
            } else if (is_version_request(arg)) {
                ok = take(*find_row("version"), "");
            } else if (is_short_option(arg)) {
                // This comes after the help and version requests on purpose: "-h" and "-V" also
                // have the shape of a short option and would be refused here.
                ok = parse_.fail("unrecognised option " + quoted(arg));
            } else {
                ok = positional(arg);
            }
            if (!ok) return false;
        }
        return finish();
    }

private:
    bool positional(std::string_view arg) {
        if (positional_given_) {
            return parse_.fail("unexpected argument " + quoted(arg) + ": the unit address is already given");
        }
        // The value is bound without take(), so the address row does not appear in given_.
        // positional_given_ records it instead, and finish() compares the two to catch an address
        // given both ways.
        if (!bind_address(parse_, *find_row("address"), std::string(arg))) return false;
        positional_given_ = true;
        return true;
    }

    bool option(std::string_view body, int argc, const char* const argv[], int& i) {
        const size_t equals = body.find('=');
        // Without an '=' the position is npos and substr() yields the whole body, so both
        // spellings share this line.
        const std::string_view name = body.substr(0, equals);
        const OptionRow* row = find_row(name);
        if (row == nullptr) return parse_.fail("unrecognised option " + quoted(option_text(name)));
        const std::string shown = quoted(option_text(name));

        std::string value;
        switch (row->value) {
            case OptionValue::required:
                // The next argument serves as the value unless it begins with "--": "--image
                // --batch" is an image without a file, not a file called "--batch". Such a value
                // can still be given as "--image=--batch". A single dash does not stop it, so
                // "--serial -5" takes "-5".
                if (equals != std::string_view::npos) {
                    value = body.substr(equals + 1);
                } else if (i + 1 < argc && argv[i + 1] != nullptr && !starts_with(argv[i + 1], "--")) {
                    value = argv[++i];
                }
                // Catches a missing value, "--image=" and an empty next argument alike.
                if (value.empty()) return parse_.fail("option " + shown + " needs a value");
                break;
            case OptionValue::optional:
                if (equals != std::string_view::npos) {
                    value = body.substr(equals + 1);
                    // Refusing "--wait=" keeps the empty string unambiguous: for a bind function
                    // of an optional value it means that no value was given.
                    if (value.empty()) return parse_.fail("option " + shown + " has an empty value");
                }
                break;
            case OptionValue::none:
                if (equals != std::string_view::npos) return parse_.fail("option " + shown + " takes no value");
                break;
        }
        return take(*row, value);
    }

    // Every named option passes through here. It is recorded before it is bound; if the bind
    // function refuses, the parse ends, so the leftover entry has no effect.
    bool take(const OptionRow& row, const std::string& value) {
        // A repeated flag changes nothing and is allowed, but a second value would quietly replace
        // the first. Adapters and tags fall outside this test, as their rows are marked "adds" or
        // "one_per_run"; their own rules are in the bind functions and in finish().
        if (row.repeat == OptionRepeat::once && row.value != OptionValue::none && given(row.name)) {
            return parse_.fail("option " + quoted(option_text(row.name)) + " is given twice");
        }
        given_.push_back(&row);
        if (!row.binding.bind(parse_, row, value)) return false;
        if (row.flashing) note_flash_option(option_text(row.name));
        return true;
    }

    void note_flash_option(const std::string& shown) {
        // Only the first one is kept, as it is the one the message about '--list' names.
        if (parse_.first_flash_option.empty()) parse_.first_flash_option = shown;
    }

    bool given(std::string_view name) const {
        for (const OptionRow* row : given_) {
            if (row->name == name) return true;
        }
        return false;
    }

    // Checks the rules between options, which depend on the complete command line and so hold in
    // whatever order the options came. The first rule broken supplies the message, so the order of
    // these blocks decides what the user is told when several are broken.
    bool finish() {
        RunOptions& options = parse_.options;
        if (positional_given_ && given("address")) {
            return parse_.fail("the unit address is given twice: as ADDRESS and with '--address'");
        }
        // Noted only now, after all named options, so a message prefers an option's name to the
        // word ADDRESS: "5 --image=f --list" is told about '--image'.
        if (positional_given_) note_flash_option("ADDRESS");
        const std::string& first = parse_.first_flash_option;
        for (const OptionRow& row : OPTION_ROWS) {
            // --help and --version ask for nothing else.
            if (!row.alone || !given(row.name) || options.action == Action::help || options.action == Action::version)
                continue;
            if (!first.empty()) {
                return parse_.fail(quoted(option_text(row.name)) + " cannot be combined with " +
                                   (first == "ADDRESS" ? first : quoted(first)));
            }
        }
        for (const OptionRow& row : OPTION_ROWS) {
            // Judged by what was typed, not by the options' values, so a value that comes from a
            // job file does not meet a need here.
            if (!row.needs.empty() && given(row.name) && !given(row.needs)) {
                return parse_.fail(quoted(option_text(row.name)) + " needs " + quoted(option_text(row.needs)));
            }
        }
        for (const OptionRow& row : OPTION_ROWS) {
            if (row.refuses == nullptr || !given(row.name)) continue;
            const std::string why = row.refuses(options);
            if (!why.empty()) return parse_.fail(why);
        }
        for (const OptionRow& row : OPTION_ROWS) {
            if (row.conflicts.empty() || !given(row.name)) continue;
            // A conflict has to be listed in only one of the two rows. "--serial=A --all" and
            // "--all --serial=A" are both found from the row of "all", since given_ already holds
            // the whole line.
            for (const OptionRow* other : given_) {
                if (names_include(row.conflicts, other->name)) {
                    return parse_.fail(quoted(option_text(row.name)) + " cannot be combined with " +
                                       quoted(option_text(other->name)));
                }
            }
        }
        // Several adapters are named by the options that add one each (a
        // serial number, a USB place): each names one for good, whatever
        // order the driver lists them in.
        const std::vector<const OptionRow*>& chosen = parse_.adapter_rows;
        // Beginning at 1 lets a single adapter of any kind pass. Two serial numbers, or a serial
        // number and a USB place, pass too; "--serial=A --port=P" stops at k = 1, because a port
        // may not stand beside another adapter. Comparing with the first entry each time covers
        // that one as well.
        for (size_t k = 1; k < chosen.size(); ++k) {
            if (chosen[0]->repeat != OptionRepeat::adds || chosen[k]->repeat != OptionRepeat::adds) {
                return parse_.fail("one adapter per run: " + quoted(option_text(chosen[0]->name)) + " and " +
                                   quoted(option_text(chosen[k]->name)) +
                                   " both choose one (several at once are named with '--serial', '--location', "
                                   "'--slots' or '--all')");
            }
        }
        return true;
    }

    OptionParse parse_;
    // Kept apart from given_ so that ADDRESS and '--address' can be told from each other.
    bool positional_given_ = false;
    std::vector<const OptionRow*> given_;  // every option taken, in command-line order
};

}  // namespace

// The span points at the static table, so pointers to its rows stay valid for the life of the
// programme; job_file.cpp sorts and keeps such pointers.
std::span<const OptionRow> option_rows() { return OPTION_ROWS; }
std::span<const OptionGroupTitle> option_groups() { return GROUP_TITLES; }

std::string option_text(std::string_view name) {
    std::string out("--");
    out += name;
    return out;
}

std::string_view option_help(const OptionRow& row) {
#ifdef _WIN32
    // Rows without a text of their own for Windows fall through to the common one.
    if (!row.help_windows.empty()) return row.help_windows;
#endif
    return row.help;
}

// Compares whole words between single blanks, so a name that is only part of a listed one does not
// match. Looking for "port" in "serial port", it rejects "serial", drops 7 characters and then
// matches the rest. An empty list includes nothing.
bool names_include(std::string_view names, std::string_view name) {
    while (!names.empty()) {
        const size_t blank = names.find(' ');
        if (names.substr(0, blank) == name) return true;
        if (blank == std::string_view::npos) break;
        names.remove_prefix(blank + 1);
    }
    return false;
}

bool option_held(const OptionRow& row, const RunOptions& options) {
    // A row without an emit function must have a holds function, or the call below would go
    // through a null pointer; the adapter rows that leave the writing to "serial" are such rows.
    if (row.binding.holds != nullptr) return row.binding.holds(options);
    Arguments args;
    row.binding.emit(options, row, args);
    // Where emit decides, a value equal to the default counts as not held, because nothing is
    // written for it.
    return !args.empty();
}

std::string bind_option(const OptionRow& row, const std::string& value, RunOptions& options) {
    // Starts with fresh parse state and calls the bind function alone. The rules of take() and
    // finish() about repeats, needs and conflicts are not applied, so a caller has to look after
    // those itself.
    OptionParse parse{options, {}, {}, {}};
    return row.binding.bind(parse, row, value) ? std::string() : parse.error;
}

bool is_tag_key(const std::string& key) {
    // An empty key is refused before key[0] is read. The character tests cover ASCII only and do
    // not depend on the locale.
    if (key.empty() || key.size() > MAX_TAG_KEY) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(key[0])) return false;
    for (char c : key) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
}

bool is_classic_command_line(int argc, const char* const argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view arg = argv[i];
        // One option anywhere makes the whole line the option form, and a bare "--" counts as one.
        // No arguments at all, "7" and "-5" all remain classic.
        if (starts_with(arg, "--") || is_help_request(arg) || is_version_request(arg) || is_short_option(arg)) {
            return false;
        }
    }
    return true;
}

ParsedCommandLine parse_command_line(int argc, const char* const argv[]) {
    ParsedCommandLine parsed;
    // The parser writes straight into parsed.options, so after a refusal they hold whatever was
    // bound before it; they are meaningful only when ok is true.
    Parser parser(parsed.options);
    parsed.ok = parser.run(argc, argv);
    parsed.error = parser.error();
    return parsed;
}

// Gives a command line with the same meaning, not the same text: arguments come in table order,
// defaults are left out, and a positional address returns as '--address=N'. The hidden options are
// written too, which is how a child run receives them.
std::vector<std::string> command_line_of(const RunOptions& options) {
    Arguments args;
    for (const OptionRow& row : OPTION_ROWS) {
        // The adapter rows without an emit function are skipped; their choices have already been
        // written by the "serial" row.
        if (row.binding.emit != nullptr) row.binding.emit(options, row, args);
    }
    return args;
}

std::string option_help_text() {
    constexpr size_t TEXT_COLUMN = 23;
    std::string text;
    for (const OptionGroupTitle& group : GROUP_TITLES) {
        // Puts an empty line between sections but none before the first.
        if (!text.empty()) text += "\n";
        text += group.help_title;
        text += "\n";
        for (const OptionRow& row : OPTION_ROWS) {
            if (row.group != group.group) continue;
            // Built by appending, as quoted() is.
            std::string head = "  ";
            head += option_text(row.name);
            if (row.value == OptionValue::required) {
                head += '=';
                head += row.value_name;
            }
            if (row.value == OptionValue::optional) {
                head += "[=";
                head += row.value_name;
                head += ']';
            }
            // Pads short heads to the text column: "  --help" has 8 characters and gets 15 blanks,
            // reaching 23. A head of 22 or more gets two blanks and its first line starts further
            // right, as with "  --serve-token-file=FILE" at 25 characters.
            head.append(head.size() < TEXT_COLUMN - 1 ? TEXT_COLUMN - head.size() : 2, ' ');
            text += head;
            // A continuation line begins at the text's column.
            for (const char c : option_help(row)) {
                text += c;
                if (c == '\n') text.append(TEXT_COLUMN, ' ');
            }
            text += '\n';
        }
    }
    return text;
}

std::vector<std::string> option_completions() {
    std::vector<std::string> names;
    for (const OptionRow& row : OPTION_ROWS) {
        if (row.group == OptionGroup::hidden) continue;
        // The trailing "=" tells that a value must follow. An option with an optional value is
        // offered bare, since it is complete as it stands.
        names.push_back(option_text(row.name) + (row.value == OptionValue::required ? "=" : ""));
    }
    return names;
}

// Reads seconds with up to three decimals into whole milliseconds, without floating point, so no
// rounding enters. The result is stored only on success, and bind_wait() uses the same rules for
// its time.
bool parse_deadline(const char* text, uint32_t* milliseconds) {
    if (text == nullptr) return false;
    const std::string_view all(text);
    const size_t point = all.find('.');
    uint64_t whole = 0;
    // Without a point the position is npos and the whole text is taken as seconds.
    if (!parse_digits(all.substr(0, point), MAX_DEADLINE_S, &whole)) return false;
    uint64_t fraction_ms = 0;
    if (point != std::string_view::npos) {
        const std::string_view decimals = all.substr(point + 1);
        // A point needs one to three digits after it: "2." is refused, and so is "2.0001", which
        // is finer than a millisecond.
        if (decimals.empty() || decimals.size() > 3 || !parse_digits(decimals, 999, &fraction_ms)) return false;
        // Scales by the number of digits written, so leading zeros count: "2.5" gives 5, then 50,
        // then 500, while "1.05" gives 5, then 50, for 1050 ms in all.
        for (size_t k = decimals.size(); k < 3; ++k) fraction_ms *= 10;
    }
    const uint64_t ms = whole * 1000 + fraction_ms;
    // Zero is refused because the options use it for "no limit". The upper bound is tested again
    // on the sum, since the whole seconds may equal the maximum and still have a fraction on top,
    // as in "86400.5".
    if (ms == 0 || ms > uint64_t{MAX_DEADLINE_S} * 1000) return false;
    *milliseconds = static_cast<uint32_t>(ms);
    return true;
}

std::string deadline_text(uint32_t milliseconds) {
    // The three decimals always supply a point, and that is where the stripping of zeros stops:
    // "90.000" becomes "90." and then "90", not "9". "2.500" becomes "2.5".
    std::string trimmed = deadline_seconds(milliseconds);  // "90.000", "2.500"
    while (trimmed.back() == '0') trimmed.pop_back();
    if (trimmed.back() == '.') trimmed.pop_back();
    return trimmed + " s";
}
