// Parsing the option form of the command line, GNU style: --name,
// --name=value and --name value; "--" ends the options. Names are taken
// whole, never abbreviated, so a script keeps meaning what it says.
#include "app/options.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Turns argv into RunOptions or a single error text. A Parser sorts each argument into unit
// address or option, looks options up in a table that says whether they take a value, then
// converts and stores the value. Conflicts between different options are mostly judged after the
// last argument, so their order on the command line does not matter. The first failure stops the
// parse and leaves earlier options stored, so the result counts only when ok is true.
enum class Opt {
    help, version, list, serial, description, port, index, all, address, image, hw_reset, batch, deadline, log,
    trace, trace_file
};

// An optional value is only ever given with '=' ("--trace=4"): "--trace 4"
// is --trace and the unit address 4.
enum class Value { none, required, optional };

// One accepted option: the name as typed, the case of Parser::apply that handles it, and whether a
// value must, may or must not follow.
struct OptionRule {
    std::string_view name;  // without the leading "--"
    Opt id;
    Value value;
};

// A new option needs an entry here, an enumerator in Opt and a case in Parser::apply. The order of
// entries is free, since names are compared whole.
constexpr OptionRule OPTION_RULES[] = {
    {"help", Opt::help, Value::none},           {"version", Opt::version, Value::none},
    {"list", Opt::list, Value::none},           {"serial", Opt::serial, Value::required},
    {"description", Opt::description, Value::required},
    {"port", Opt::port, Value::required},       {"index", Opt::index, Value::required},
    {"all", Opt::all, Value::none},             {"address", Opt::address, Value::required},
    {"image", Opt::image, Value::required},     {"hw-reset", Opt::hw_reset, Value::none},
    {"batch", Opt::batch, Value::none},         {"deadline", Opt::deadline, Value::required},
    {"log", Opt::log, Value::required},         {"trace", Opt::trace, Value::optional},
    {"trace-file", Opt::trace_file, Value::required},
};

// Returns a pointer into the static table, or nullptr for an unknown name; a shortened name such
// as "seria" finds nothing.
const OptionRule* find_rule(std::string_view name) {
    for (const OptionRule& rule : OPTION_RULES) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
}

// The comparison stops at the end of a text shorter than the prefix, so "-" is simply no match for
// "--".
bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// "-3" is a negative address, not an option.
bool looks_like_number(const char* arg) { return arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9'; }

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

// State of one parse. It writes straight into the caller's ParsedCommandLine through references,
// so that object must outlive it.
class Parser {
public:
    explicit Parser(ParsedCommandLine& out) : out_(out), options_(out.options) {}

    bool run(int argc, const char* const argv[]) {
        bool options_ended = false;
        for (int i = 1; i < argc; ++i) {
            const char* arg = argv[i];
            // An empty argument, a lone "-" and a number such as "-3" count as positional, and so
            // does everything after "--".
            if (options_ended || arg[0] != '-' || arg[1] == '\0' || looks_like_number(arg)) {
                if (!positional(arg)) return false;
            } else if (std::strcmp(arg, "--") == 0) {
                options_ended = true;
            } else if (starts_with(arg, "--")) {
                // The index goes by reference because an option may take the next argument as its
                // value, which this loop must then skip.
                if (!option(arg + 2, argc, argv, i)) return false;
            } else {
                // Single-dash words such as "-h" end here: there are no short options.
                return fail("unrecognised option " + quoted(arg));
            }
        }
        return finish();
    }

private:
    // Returns false so that a caller can record the reason and leave in one statement.
    bool fail(const std::string& why) {
        out_.error = why;
        return false;
    }

    bool positional(const char* arg) {
        if (positional_given_) return fail("unexpected argument " + quoted(arg) + ": the unit address is already given");
        int32_t address = 0;
        if (!parse_unit_address_strict(arg, &address)) return fail("invalid unit address " + quoted(arg) +
                                                                    ": a whole decimal number is expected");
        positional_given_ = true;
        options_.unit_address = address;
        return true;
    }

    bool option(const char* body, int argc, const char* const argv[], int& i) {
        // Only the first '=' splits, so "--log=a=b" gives the name "log" and the value "a=b".
        const char* equals = std::strchr(body, '=');
        const std::string_view name = equals != nullptr ? std::string_view(body, static_cast<size_t>(equals - body))
                                                        : std::string_view(body);
        const OptionRule* rule = find_rule(name);
        if (rule == nullptr) return fail("unrecognised option " + quoted(option_text(name)));
        const std::string shown = option_text(name);

        std::string value;
        switch (rule->value) {
            case Value::required:
                if (equals != nullptr) {
                    value = equals + 1;
                } else if (i + 1 < argc && !starts_with(argv[i + 1], "--")) {
                    value = argv[++i];
                } else {
                    return fail("option " + quoted(shown) + " needs a value");
                }
                if (value.empty()) return fail("option " + quoted(shown) + " needs a value");
                break;
            case Value::optional:
                if (equals != nullptr) {
                    value = equals + 1;
                    // An empty value already stands for a bare "--trace" in apply, so "--trace="
                    // is refused to keep the two apart.
                    if (value.empty()) return fail("option " + quoted(shown) + " has an empty value");
                }
                break;
            case Value::none:
                if (equals != nullptr) return fail("option " + quoted(shown) + " takes no value");
                break;
        }
        return apply(*rule, shown, value);
    }

    // For options whose second value would overwrite the first. Plain flags skip this check, since
    // repeating them changes nothing.
    bool once(bool& seen, const std::string& shown) {
        if (seen) return fail("option " + quoted(shown) + " is given twice");
        seen = true;
        return true;
    }

    // Keeps the first name only, for the message in finish. Options that never call this, such as
    // "--batch" and "--trace", can be combined with "--list".
    void note_flash_option(const std::string& shown) {
        if (first_flash_option_.empty()) first_flash_option_ = shown;
    }

    // Both vectors grow together, so adapter_options_[k] is the option that chose adapters[k];
    // finish relies on that pairing. The index stays -1 unless "--index" gave one.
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
            case Opt::all:
                options_.all_adapters = true;
                note_flash_option(shown);
                return true;
            case Opt::description: choose_adapter(AdapterBy::description, shown, value); return true;
            case Opt::port: choose_adapter(AdapterBy::port, shown, value); return true;
            case Opt::index: {
                int32_t index = -1;
                // The sign tests catch what the range test cannot: "-0" has the value 0 and would
                // otherwise pass. Reading value[0] is fine because option has refused empty
                // values.
                if (!parse_unit_address_strict(value.c_str(), &index) || index < 0 || value[0] == '-' ||
                    value[0] == '+') {
                    return fail("invalid adapter index " + quoted(value) + ": a number from 0 up is expected");
                }
                choose_adapter(AdapterBy::index, shown, value, index);
                return true;
            }
            case Opt::address: {
                if (!once(address_option_, shown)) return false;
                int32_t address = 0;
                if (!parse_unit_address_strict(value.c_str(), &address)) {
                    return fail("invalid unit address " + quoted(value) + ": a whole decimal number is expected");
                }
                options_.unit_address = address;
                note_flash_option(shown);
                return true;
            }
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
                    options_.trace_level = TRACE_LEVEL_DEFAULT;
                } else if (!parse_trace_level(value.c_str(), &options_.trace_level)) {
                    return fail("invalid trace level " + quoted(value) + ": a number from 1 to " +
                                std::to_string(TRACE_LEVEL_MAX) + " is expected");
                }
                return true;
            case Opt::trace_file:
                if (!once(trace_file_, shown)) return false;
                options_.trace_path = value;
                return true;
        }
        return fail("unrecognised option " + quoted(shown));
    }

    // Checks that need the whole command line, run once after the last argument.
    bool finish() {
        if (positional_given_ && address_option_) {
            return fail("the unit address is given twice: as ADDRESS and with '--address'");
        }
        // Noted last, so an option is named in preference: "5 --log=x --list" blames '--log', not
        // ADDRESS.
        if (positional_given_) note_flash_option("ADDRESS");
        // Help wins over version, and version over list, in whatever order they came. The checks
        // after this chain still apply to all three.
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
        // Several adapters are named by serial number only: that names each
        // one for good, whatever order the driver lists them in.
        for (size_t k = 1; k < options_.adapters.size(); ++k) {
            if (options_.adapters[0].by != AdapterBy::serial || options_.adapters[k].by != AdapterBy::serial) {
                return fail("one adapter per run: " + quoted(adapter_options_[0]) + " and " +
                            quoted(adapter_options_[k]) +
                            " both choose one (several at once are named with '--serial' or '--all')");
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
    bool help_ = false;
    bool version_ = false;
    bool list_ = false;
    std::string first_flash_option_;           // for the '--list' conflict
    std::vector<std::string> adapter_options_;  // how each adapter was chosen
};

}  // namespace

// Only the first argument decides: "5 --batch" is classic, while "--" alone is the option form.
bool is_classic_command_line(int argc, const char* const argv[]) {
    return argc < 2 || argv[1] == nullptr || !starts_with(argv[1], "--");
}

ParsedCommandLine parse_command_line(int argc, const char* const argv[]) {
    ParsedCommandLine parsed;
    parsed.ok = Parser(parsed).run(argc, argv);
    return parsed;
}

// Reads seconds with up to three decimals by integer arithmetic: "2.5" gives whole 2 and fraction
// 5 * 100, so 2500 ms. The output is written only on success.
bool parse_deadline(const char* text, uint32_t* milliseconds) {
    if (text == nullptr) return false;
    uint64_t whole = 0;
    const char* p = text;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') {
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
        // Checked at each digit, so a long run of digits cannot overflow.
        if (whole > MAX_DEADLINE_S) return false;
        ++p;
    }
    uint64_t fraction_ms = 0;
    if (*p == '.') {
        ++p;
        int digits = 0;
        // Weight of the next decimal in milliseconds, 100, 10, then 1: "2.05" adds 0 * 100 + 5 *
        // 10 = 50.
        uint64_t scale = 100;
        while (*p >= '0' && *p <= '9') {
            if (++digits > 3) return false;
            fraction_ms += static_cast<uint64_t>(*p - '0') * scale;
            scale /= 10;
            ++p;
        }
        // Refuses a point with nothing after it, as in "2.".
        if (digits == 0) return false;
    }
    if (*p != '\0') return false;
    const uint64_t ms = whole * 1000 + fraction_ms;
    // Refuses "0" and "0.000", and a fraction on top of the largest whole number, which the check
    // on the whole part lets through.
    if (ms == 0 || ms > uint64_t{MAX_DEADLINE_S} * 1000) return false;
    *milliseconds = static_cast<uint32_t>(ms);
    return true;
}

bool parse_trace_level(const char* text, int* level) {
    if (text == nullptr || *text == '\0') return false;
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Leaving at the first excess also keeps the int from overflowing on long input.
        if (value > TRACE_LEVEL_MAX) return false;
    }
    if (value < 1) return false;
    *level = value;
    return true;
}

// Gives 90000 as "90 s" and 2500 as "2.5 s".
std::string deadline_text(uint32_t milliseconds) {
    char text[32];
    if (milliseconds % 1000 == 0) {
        std::snprintf(text, sizeof text, "%u s", milliseconds / 1000);
    } else {
        std::snprintf(text, sizeof text, "%u.%03u", milliseconds / 1000, milliseconds % 1000);
        // The remainder is not zero here, so trimming stops at a decimal digit and never reaches
        // the point: "2.050" becomes "2.05".
        std::string trimmed = text;
        while (trimmed.back() == '0') trimmed.pop_back();
        return trimmed + " s";
    }
    return text;
}
