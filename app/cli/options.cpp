// Parsing the option form of the command line, GNU style: --name,
// --name=value and --name value; "--" ends the options. Names are taken
// whole, never abbreviated, so a script keeps meaning what it says.
#include "app/cli/options.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "status/trace.h"

namespace {

enum class Opt {
    help,
    version,
    list,
    serial,
    description,
    port,
    index,
    all,
    address,
    image,
    hw_reset,
    batch,
    deadline,
    log,
    trace,
    trace_file,
    record_file,
    location,
    slots,
    tag,
    expect_sha256,
    job,
    gang_id,
    slot_name,
    wait,
    station,
    session_id,
    json
};

// An optional value is only ever given with '=' ("--trace=4"): "--trace 4"
// is --trace and the unit address 4.
enum class Value { none, required, optional };

// Where --help lists an option; hidden ones are for the programme's own use.
enum class Group { adapter, flashing, diagnostics, information, hidden };

struct OptionRule {
    std::string_view name;  // without the leading "--"
    Opt id;
    Value value;
    Group group;
    std::string_view value_name;  // "SN", "FILE"; "" when it takes none
    std::string_view help;        // --help's text; '\n' starts a continuation line
};

#ifdef _WIN32
#define TARVO_PORT_EXAMPLE "COM3"
#else
#define TARVO_PORT_EXAMPLE "/dev/ttyUSB0"
#endif

// The one table of options.
constexpr OptionRule OPTION_RULES[] = {
    {"serial", Opt::serial, Value::required, Group::adapter, "SN",
     "the adapter with this serial number; given more than\nonce, the unit behind each of them, all at once"},
    {"description", Opt::description, Value::required, Group::adapter, "TEXT", "the adapter with this description"},
    {"port", Opt::port, Value::required, Group::adapter, "PATH", "the adapter at this port, e.g. " TARVO_PORT_EXAMPLE},
    {"index", Opt::index, Value::required, Group::adapter, "N", "the adapter at position N of --list"},
    {"location", Opt::location, Value::required, Group::adapter, "PLACE",
     "the adapter at this USB place (--list's last column);\ngiven more than once, the unit behind each, all at once"},
    {"all", Opt::all, Value::none, Group::adapter, "", "every adapter found: the unit behind each, all at once"},
    {"slots", Opt::slots, Value::required, Group::adapter, "FILE",
     "the slots of this map, the unit behind each, all at\nonce; a line: a name, then a USB place or serial"},
    {"wait", Opt::wait, Value::optional, Group::adapter, "SECONDS",
     "wait for the adapter(s) to appear, up to SECONDS (no\nlimit when not given), instead of ending at once"},
    {"address", Opt::address, Value::required, Group::flashing, "N",
     "the unit's bus address, 0 to 65535 (instead of ADDRESS)"},
    {"image", Opt::image, Value::required, Group::flashing, "FILE",
     "flash this release file instead of the built-in image"},
    {"hw-reset", Opt::hw_reset, Value::none, Group::flashing, "", "enter the bootloader by a reset pulse on RTS"},
    {"deadline", Opt::deadline, Value::required, Group::flashing, "SECONDS",
     "end the run with TIMEOUT_ERROR when it takes longer"},
    {"batch", Opt::batch, Value::none, Group::flashing, "", "no Enter prompt at the end"},
    {"log", Opt::log, Value::required, Group::flashing, "FILE",
     "append a JSON record of the run (of each unit) to FILE"},
    {"json", Opt::json, Value::none, Group::flashing, "",
     "write the run's events to standard output as JSON, one\nobject a line, instead of the console text; no prompt"},
    {"tag", Opt::tag, Value::required, Group::flashing, "KEY=VALUE",
     "add KEY and VALUE to the record's tags (repeatable)"},
    {"expect-sha256", Opt::expect_sha256, Value::required, Group::flashing, "HEX",
     "refuse any image whose SHA-256 is not HEX"},
    {"job", Opt::job, Value::required, Group::flashing, "FILE",
     "take the image, its SHA-256, the address, deadline, log,\nslots and tags from this JSON job file"},
    {"station", Opt::station, Value::optional, Group::flashing, "TRIGGER",
     "an operator's loop: flash every slot at each Enter or\nscanned serial number (TRIGGER plug: as soon as its\n"
     "adapter is plugged in), show PASS or FAIL, count the\nyield; q or the end of input ends the session"},
    {"trace", Opt::trace, Value::optional, Group::diagnostics, "LEVEL",
     "write traces of levels 1 to LEVEL (1-11; 11 when not\ngiven) to standard error: 1 the adapter, 2 the\n"
     "course of the flashing, 4 every read and write,\n7 the latency timer, 11 every Hamming frame"},
    {"trace-file", Opt::trace_file, Value::required, Group::diagnostics, "FILE", "append the traces to FILE instead"},
    {"list", Opt::list, Value::none, Group::information, "", "list the adapters, one per line, and exit"},
    {"version", Opt::version, Value::none, Group::information, "",
     "show the programme's and the built-in image's versions"},
    {"help", Opt::help, Value::none, Group::information, "", "show this help and exit"},
    {"record-file", Opt::record_file, Value::required, Group::hidden, "FILE", ""},
    {"gang-id", Opt::gang_id, Value::required, Group::hidden, "ID", ""},
    {"slot-name", Opt::slot_name, Value::required, Group::hidden, "NAME", ""},
    {"session-id", Opt::session_id, Value::required, Group::hidden, "ID", ""},
};

struct GroupTitle {
    Group group;
    const char* title;
};
constexpr GroupTitle GROUP_TITLES[] = {
    {Group::adapter, "Choosing the adapter (default: the first one that opens):"},
    {Group::flashing, "Flashing:"},
    {Group::diagnostics, "Diagnostics:"},
    {Group::information, "Information:"},
};

const OptionRule* find_rule(std::string_view name) {
    for (const OptionRule& rule : OPTION_RULES) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
}

const OptionRule& rule_of(Opt id) {
    for (const OptionRule& rule : OPTION_RULES) {
        if (rule.id == id) return rule;
    }
    return OPTION_RULES[0];  // every Opt has its rule
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The short spellings that ask for help or the version on any command line.
bool is_help_request(std::string_view arg) { return arg == "-h" || arg == "-?" || arg == "/?" || arg == "-help"; }
bool is_version_request(std::string_view arg) { return arg == "-V"; }
// "-x...", a short option: none is known but the requests above.
bool is_short_option(std::string_view arg) {
    return arg.size() >= 2 && arg[0] == '-' &&
           ((arg[1] >= 'a' && arg[1] <= 'z') || (arg[1] >= 'A' && arg[1] <= 'Z') || arg[1] == '?');
}

// Built by appending: g++ 12 at -O2 warns falsely (-Wrestrict) on "'" + std::string.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    out += text;
    out += '\'';
    return out;
}

std::string option_text(std::string_view name) {
    std::string out("--");
    out += name;
    return out;
}

// A whole number of decimal digits only, within `max`.
bool parse_digits(std::string_view text, uint64_t max, uint64_t* value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    uint64_t v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size() || v > max) return false;
    *value = v;
    return true;
}

class Parser {
public:
    explicit Parser(ParsedCommandLine& out) : out_(out), options_(out.options) {}

    bool run(int argc, const char* const argv[]) {
        bool options_ended = false;
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
            if (options_ended) {
                if (!positional(arg)) return false;
            } else if (arg == "--") {
                options_ended = true;
            } else if (starts_with(arg, "--")) {
                if (!option(arg.substr(2), argc, argv, i)) return false;
            } else if (is_help_request(arg)) {
                help_ = true;
            } else if (is_version_request(arg)) {
                version_ = true;
            } else if (is_short_option(arg)) {
                return fail("unrecognised option " + quoted(arg));
            } else if (!positional(arg)) {
                return false;
            }
        }
        return finish();
    }

private:
    bool fail(const std::string& why) {
        out_.error = why;
        return false;
    }

    bool positional(std::string_view arg) {
        if (positional_given_) {
            return fail("unexpected argument " + quoted(arg) + ": the unit address is already given");
        }
        if (!unit_address(arg)) return false;
        positional_given_ = true;
        return true;
    }

    bool unit_address(std::string_view text) {
        int32_t address = 0;
        const std::string value(text);
        if (!parse_unit_address_strict(value.c_str(), &address) || address < 0 || address > MAX_UNIT_ADDRESS) {
            return fail("invalid unit address " + quoted(text) + ": a whole number from 0 to " +
                        std::to_string(MAX_UNIT_ADDRESS) + " is expected");
        }
        options_.unit_address = address;
        return true;
    }

    bool option(std::string_view body, int argc, const char* const argv[], int& i) {
        const size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const OptionRule* rule = find_rule(name);
        if (rule == nullptr) return fail("unrecognised option " + quoted(option_text(name)));
        const std::string shown = option_text(name);

        std::string value;
        switch (rule->value) {
            case Value::required:
                if (equals != std::string_view::npos) {
                    value = body.substr(equals + 1);
                } else if (i + 1 < argc && argv[i + 1] != nullptr && !starts_with(argv[i + 1], "--")) {
                    value = argv[++i];
                } else {
                    return fail("option " + quoted(shown) + " needs a value");
                }
                if (value.empty()) return fail("option " + quoted(shown) + " needs a value");
                break;
            case Value::optional:
                if (equals != std::string_view::npos) {
                    value = body.substr(equals + 1);
                    if (value.empty()) return fail("option " + quoted(shown) + " has an empty value");
                }
                break;
            case Value::none:
                if (equals != std::string_view::npos) return fail("option " + quoted(shown) + " takes no value");
                break;
        }
        return apply(*rule, shown, value);
    }

    bool once(bool& seen, const std::string& shown) {
        if (seen) return fail("option " + quoted(shown) + " is given twice");
        seen = true;
        return true;
    }

    void note_flash_option(const std::string& shown) {
        if (first_flash_option_.empty()) first_flash_option_ = shown;
    }

    void choose_adapter(AdapterBy by, const std::string& shown, const std::string& text, int32_t index = -1) {
        options_.adapters.push_back(AdapterChoice{by, text, index});
        adapter_options_.push_back(shown);
        note_flash_option(shown);
    }

    bool apply(const OptionRule& rule, const std::string& shown, const std::string& value) {
        switch (rule.id) {
            case Opt::help: help_ = true; return true;
            case Opt::version: version_ = true; return true;
            case Opt::list: list_ = true; return true;
            case Opt::batch: options_.batch = true; return true;
            case Opt::json:
                options_.json = true;
                note_flash_option(shown);
                return true;
            case Opt::hw_reset:
                options_.hw_reset = true;
                note_flash_option(shown);
                return true;
            case Opt::serial:
                for (const AdapterChoice& a : options_.adapters) {
                    if (a.by == AdapterBy::serial && a.text == value) {
                        return fail("serial number " + quoted(value) + " is given twice");
                    }
                }
                choose_adapter(AdapterBy::serial, shown, value);
                return true;
            case Opt::location:
                for (const AdapterChoice& a : options_.adapters) {
                    if (a.by == AdapterBy::location && a.text == value) {
                        return fail("USB place " + quoted(value) + " is given twice");
                    }
                }
                choose_adapter(AdapterBy::location, shown, value);
                return true;
            case Opt::slots:
                if (!once(slots_, shown)) return false;
                options_.slots_path = value;
                note_flash_option(shown);
                return true;
            case Opt::tag: {
                RecordTag tag;
                if (!parse_tag(value, &tag)) {
                    return fail("invalid tag " + quoted(value) + ": KEY=VALUE is expected, KEY a letter, then up to " +
                                std::to_string(MAX_TAG_KEY - 1) + " letters, digits, '_', '.' or '-'");
                }
                for (const RecordTag& given : options_.tags) {
                    if (given.key == tag.key) return fail("tag " + quoted(tag.key) + " is given twice");
                }
                options_.tags.push_back(tag);
                note_flash_option(shown);
                return true;
            }
            case Opt::expect_sha256:
                if (!once(expect_sha256_, shown)) return false;
                if (!parse_sha256(value, &options_.expect_sha256)) {
                    return fail("invalid SHA-256 " + quoted(value) + ": 64 hexadecimal digits are expected");
                }
                note_flash_option(shown);
                return true;
            case Opt::job:
                if (!once(job_, shown)) return false;
                options_.job_path = value;
                note_flash_option(shown);
                return true;
            case Opt::gang_id:
                if (!once(gang_id_, shown)) return false;
                if (!is_run_id(value)) return fail("invalid gang id " + quoted(value));
                options_.gang_id = value;
                note_flash_option(shown);
                return true;
            case Opt::slot_name:
                if (!once(slot_name_, shown)) return false;
                options_.slot_name = value;
                note_flash_option(shown);
                return true;
            case Opt::session_id:
                if (!once(session_id_, shown)) return false;
                if (!is_run_id(value)) return fail("invalid session id " + quoted(value));
                options_.session_id = value;
                note_flash_option(shown);
                return true;
            case Opt::wait:
                if (!once(wait_, shown)) return false;
                options_.wait = true;
                if (!value.empty() && !parse_deadline(value.c_str(), &options_.wait_ms)) {
                    return fail("invalid waiting time " + quoted(value) + ": seconds above 0 and at most " +
                                std::to_string(MAX_DEADLINE_S) + " are expected, such as 30 or 2.5");
                }
                note_flash_option(shown);
                return true;
            case Opt::station:
                if (!once(station_, shown)) return false;
                if (!value.empty() && value != "plug") {
                    return fail("invalid station trigger " + quoted(value) +
                                ": '--station' or '--station=plug' is "
                                "expected");
                }
                options_.station = true;
                options_.station_plug = value == "plug";
                note_flash_option(shown);
                return true;
            case Opt::all:
                options_.all_adapters = true;
                note_flash_option(shown);
                return true;
            case Opt::description: choose_adapter(AdapterBy::description, shown, value); return true;
            case Opt::port: choose_adapter(AdapterBy::port, shown, value); return true;
            case Opt::index: {
                uint64_t index = 0;
                if (!parse_digits(value, INT32_MAX, &index)) {
                    return fail("invalid adapter index " + quoted(value) + ": a number from 0 up is expected");
                }
                choose_adapter(AdapterBy::index, shown, std::to_string(index), static_cast<int32_t>(index));
                return true;
            }
            case Opt::address:
                if (!once(address_option_, shown)) return false;
                if (!unit_address(value)) return false;
                note_flash_option(shown);
                return true;
            case Opt::image:
                if (!once(image_, shown)) return false;
                options_.image_path = value;
                note_flash_option(shown);
                return true;
            case Opt::deadline:
                if (!once(deadline_, shown)) return false;
                if (!parse_deadline(value.c_str(), &options_.deadline_ms)) {
                    return fail("invalid deadline " + quoted(value) + ": seconds above 0 and at most " +
                                std::to_string(MAX_DEADLINE_S) + " are expected, such as 90 or 2.5");
                }
                note_flash_option(shown);
                return true;
            case Opt::log:
                if (!once(log_, shown)) return false;
                options_.log_path = value;
                note_flash_option(shown);
                return true;
            case Opt::trace:
                if (!once(trace_, shown)) return false;
                if (value.empty()) {
                    options_.trace_level = TRACE_ALL;
                } else if (!parse_trace_level(value.c_str(), &options_.trace_level)) {
                    return fail("invalid trace level " + quoted(value) + ": a number from 1 to " +
                                std::to_string(TRACE_ALL) + " is expected");
                }
                return true;
            case Opt::trace_file:
                if (!once(trace_file_, shown)) return false;
                options_.trace_path = value;
                return true;
            case Opt::record_file:
                if (!once(record_file_, shown)) return false;
                options_.record_path = value;
                note_flash_option(shown);
                return true;
        }
        return fail("unrecognised option " + quoted(shown));
    }

    bool finish() {
        if (positional_given_ && address_option_) {
            return fail("the unit address is given twice: as ADDRESS and with '--address'");
        }
        if (positional_given_) note_flash_option("ADDRESS");
        if (help_) {
            options_.action = Action::help;
        } else if (version_) {
            options_.action = Action::version;
        } else if (list_) {
            if (!first_flash_option_.empty()) {
                return fail("'--list' cannot be combined with " +
                            (first_flash_option_ == "ADDRESS" ? first_flash_option_ : quoted(first_flash_option_)));
            }
            options_.action = Action::list;
        }
        if (trace_file_ && !trace_) return fail("'--trace-file' needs '--trace'");
        if (options_.all_adapters && !adapter_options_.empty()) {
            return fail("'--all' cannot be combined with " + quoted(adapter_options_[0]));
        }
        if (slots_ && options_.all_adapters) return fail("'--slots' cannot be combined with '--all'");
        if (slots_ && !adapter_options_.empty()) {
            return fail("'--slots' cannot be combined with " + quoted(adapter_options_[0]));
        }
        // Several adapters are named by serial number or USB place only:
        // each names one for good, whatever order the driver lists them in.
        const auto names_for_good = [](const AdapterChoice& a) {
            return a.by == AdapterBy::serial || a.by == AdapterBy::location;
        };
        for (size_t k = 1; k < options_.adapters.size(); ++k) {
            if (!names_for_good(options_.adapters[0]) || !names_for_good(options_.adapters[k])) {
                return fail("one adapter per run: " + quoted(adapter_options_[0]) + " and " +
                            quoted(adapter_options_[k]) +
                            " both choose one (several at once are named with '--serial', '--location', '--slots' "
                            "or '--all')");
            }
        }
        return true;
    }

    ParsedCommandLine& out_;
    RunOptions& options_;
    bool positional_given_ = false;
    bool address_option_ = false;
    bool image_ = false;
    bool deadline_ = false;
    bool log_ = false;
    bool trace_ = false;
    bool trace_file_ = false;
    bool record_file_ = false;
    bool slots_ = false;
    bool expect_sha256_ = false;
    bool job_ = false;
    bool gang_id_ = false;
    bool slot_name_ = false;
    bool session_id_ = false;
    bool wait_ = false;
    bool station_ = false;
    bool help_ = false;
    bool version_ = false;
    bool list_ = false;
    std::string first_flash_option_;            // for the '--list' conflict
    std::vector<std::string> adapter_options_;  // how each adapter was chosen
};

std::string deadline_seconds(uint32_t milliseconds) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%u.%03u", milliseconds / 1000, milliseconds % 1000);
    return seconds;
}

std::string with_value(Opt id, const std::string& value) { return option_text(rule_of(id).name) + "=" + value; }

const char* adapter_option(AdapterBy by) {
    switch (by) {
        case AdapterBy::serial: return "serial";
        case AdapterBy::description: return "description";
        case AdapterBy::port: return "port";
        case AdapterBy::index: return "index";
        case AdapterBy::location: return "location";
        case AdapterBy::first_that_opens: break;
    }
    return "";
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool parse_sha256(const std::string& text, std::string* digits) {
    if (text.size() != 64) return false;
    std::string lower;
    for (char c : text) {
        if (!is_hex_digit(c)) return false;
        lower += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    if (digits != nullptr) *digits = lower;
    return true;
}

bool is_tag_key(const std::string& key) {
    if (key.empty() || key.size() > MAX_TAG_KEY) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(key[0])) return false;
    for (char c : key) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
}

bool parse_tag(const std::string& text, RecordTag* tag) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || !is_tag_key(text.substr(0, equals))) return false;
    if (tag != nullptr) *tag = RecordTag{text.substr(0, equals), text.substr(equals + 1)};
    return true;
}

bool is_run_id(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t k = 0; k < text.size(); ++k) {
        const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash ? text[k] != '-' : !is_hex_digit(text[k]) || (text[k] >= 'A' && text[k] <= 'F')) return false;
    }
    return true;
}

bool is_classic_command_line(int argc, const char* const argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view arg = argv[i];
        if (starts_with(arg, "--") || is_help_request(arg) || is_version_request(arg) || is_short_option(arg)) {
            return false;
        }
    }
    return true;
}

ParsedCommandLine parse_command_line(int argc, const char* const argv[]) {
    ParsedCommandLine parsed;
    parsed.ok = Parser(parsed).run(argc, argv);
    return parsed;
}

std::vector<std::string> command_line_of(const RunOptions& options) {
    std::vector<std::string> args;
    // Every rule of the table, in its order: what the options hold of it.
    for (const OptionRule& rule : OPTION_RULES) {
        const std::string flag = option_text(rule.name);
        switch (rule.id) {
            case Opt::help:
                if (options.action == Action::help) args.push_back(flag);
                break;
            case Opt::version:
                if (options.action == Action::version) args.push_back(flag);
                break;
            case Opt::list:
                if (options.action == Action::list) args.push_back(flag);
                break;
            case Opt::serial:
                // Every adapter choice goes in its own order, whatever its kind.
                for (const AdapterChoice& choice : options.adapters) {
                    const std::string option = option_text(adapter_option(choice.by));
                    if (choice.by == AdapterBy::index) {
                        args.push_back(option + "=" + std::to_string(choice.index));
                    } else if (choice.by != AdapterBy::first_that_opens) {
                        args.push_back(option + "=" + choice.text);
                    }
                }
                break;
            case Opt::description:
            case Opt::port:
            case Opt::index:
            case Opt::location: break;  // with --serial above
            case Opt::slots:
                if (!options.slots_path.empty()) args.push_back(with_value(rule.id, options.slots_path));
                break;
            case Opt::tag:
                for (const RecordTag& tag : options.tags)
                    args.push_back(with_value(rule.id, tag.key + "=" + tag.value));
                break;
            case Opt::expect_sha256:
                if (!options.expect_sha256.empty()) args.push_back(with_value(rule.id, options.expect_sha256));
                break;
            case Opt::job:
                if (!options.job_path.empty()) args.push_back(with_value(rule.id, options.job_path));
                break;
            case Opt::gang_id:
                if (!options.gang_id.empty()) args.push_back(with_value(rule.id, options.gang_id));
                break;
            case Opt::slot_name:
                if (!options.slot_name.empty()) args.push_back(with_value(rule.id, options.slot_name));
                break;
            case Opt::session_id:
                if (!options.session_id.empty()) args.push_back(with_value(rule.id, options.session_id));
                break;
            case Opt::wait:
                if (options.wait) {
                    args.push_back(options.wait_ms != 0 ? with_value(rule.id, deadline_seconds(options.wait_ms))
                                                        : flag);
                }
                break;
            case Opt::station:
                if (options.station) args.push_back(options.station_plug ? with_value(rule.id, "plug") : flag);
                break;
            case Opt::all:
                if (options.all_adapters) args.push_back(flag);
                break;
            case Opt::address:
                if (options.unit_address) args.push_back(with_value(rule.id, std::to_string(*options.unit_address)));
                break;
            case Opt::image:
                if (!options.image_path.empty()) args.push_back(with_value(rule.id, options.image_path));
                break;
            case Opt::hw_reset:
                if (options.hw_reset) args.push_back(flag);
                break;
            case Opt::deadline:
                if (options.deadline_ms != 0)
                    args.push_back(with_value(rule.id, deadline_seconds(options.deadline_ms)));
                break;
            case Opt::batch:
                if (options.batch) args.push_back(flag);
                break;
            case Opt::json:
                if (options.json) args.push_back(flag);
                break;
            case Opt::log:
                if (!options.log_path.empty()) args.push_back(with_value(rule.id, options.log_path));
                break;
            case Opt::trace:
                if (options.trace_level != 0) args.push_back(with_value(rule.id, std::to_string(options.trace_level)));
                break;
            case Opt::trace_file:
                if (!options.trace_path.empty()) args.push_back(with_value(rule.id, options.trace_path));
                break;
            case Opt::record_file:
                if (!options.record_path.empty()) args.push_back(with_value(rule.id, options.record_path));
                break;
        }
    }
    return args;
}

std::string option_help_text() {
    constexpr size_t TEXT_COLUMN = 23;
    std::string text;
    for (const GroupTitle& group : GROUP_TITLES) {
        if (!text.empty()) text += "\n";
        text += group.title;
        text += "\n";
        for (const OptionRule& rule : OPTION_RULES) {
            if (rule.group != group.group) continue;
            // Built by appending, as quoted() is.
            std::string head = "  ";
            head += option_text(rule.name);
            if (rule.value == Value::required) {
                head += '=';
                head += rule.value_name;
            }
            if (rule.value == Value::optional) {
                head += "[=";
                head += rule.value_name;
                head += ']';
            }
            head.append(head.size() < TEXT_COLUMN - 1 ? TEXT_COLUMN - head.size() : 2, ' ');
            std::string_view help = rule.help;
            bool first = true;
            while (true) {
                const size_t end = help.find('\n');
                text += first ? head : std::string(TEXT_COLUMN, ' ');
                text += help.substr(0, end);
                text += "\n";
                first = false;
                if (end == std::string_view::npos) break;
                help = help.substr(end + 1);
            }
        }
    }
    return text;
}

std::vector<std::string> option_completions() {
    std::vector<std::string> names;
    for (const OptionRule& rule : OPTION_RULES) {
        if (rule.group == Group::hidden) continue;
        names.push_back(option_text(rule.name) + (rule.value == Value::required ? "=" : ""));
    }
    return names;
}

bool parse_deadline(const char* text, uint32_t* milliseconds) {
    if (text == nullptr) return false;
    const std::string_view all(text);
    const size_t point = all.find('.');
    uint64_t whole = 0;
    if (!parse_digits(all.substr(0, point), MAX_DEADLINE_S, &whole)) return false;
    uint64_t fraction_ms = 0;
    if (point != std::string_view::npos) {
        const std::string_view decimals = all.substr(point + 1);
        if (decimals.empty() || decimals.size() > 3 || !parse_digits(decimals, 999, &fraction_ms)) return false;
        for (size_t k = decimals.size(); k < 3; ++k) fraction_ms *= 10;
    }
    const uint64_t ms = whole * 1000 + fraction_ms;
    if (ms == 0 || ms > uint64_t{MAX_DEADLINE_S} * 1000) return false;
    *milliseconds = static_cast<uint32_t>(ms);
    return true;
}

bool parse_trace_level(const char* text, int* level) {
    uint64_t value = 0;
    if (text == nullptr || !parse_digits(text, TRACE_ALL, &value) || value < 1) return false;
    *level = static_cast<int>(value);
    return true;
}

std::string deadline_text(uint32_t milliseconds) {
    if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
    std::string trimmed = deadline_seconds(milliseconds);
    while (trimmed.back() == '0') trimmed.pop_back();
    return trimmed + " s";
}
