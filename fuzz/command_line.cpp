// The option form's parser on arbitrary command lines: the input, cut at
// each NUL, is the argument list. Whatever it holds, the parser either
// refuses it with a reason or hands back options that keep their promises:
// one adapter, or several named each by a serial number of its own, or
// --all and none named; a deadline and a trace level within their ranges, and an address that one
// of the arguments spells out in full with the classic reading's value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "status/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    std::vector<std::string> args{"tarvo-flash"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 32; ++i) {
        if (input[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(input[i]));
        }
    }
    args.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    const int argc = static_cast<int>(argv.size());

    // The strict reading agrees with the classic one wherever it accepts.
    for (const std::string& a : args) {
        int32_t strict = 0;
        if (parse_unit_address_strict(a.c_str(), &strict) && strict != parse_unit_address(a.c_str())) std::abort();
    }

    (void)is_classic_command_line(argc, argv.data());
    const ParsedCommandLine parsed = parse_command_line(argc, argv.data());
    if (!parsed.ok) {
        if (parsed.error.empty()) std::abort();
        return 0;
    }
    const RunOptions& o = parsed.options;
    if (o.all_adapters && !o.adapters.empty()) std::abort();
    // Several adapters at once are named by serial number or USB place only,
    // each once.
    if (o.adapters.size() > 1) {
        for (size_t k = 0; k < o.adapters.size(); ++k) {
            if (o.adapters[k].by != AdapterBy::serial && o.adapters[k].by != AdapterBy::location) std::abort();
            for (size_t j = 0; j < k; ++j) {
                if (o.adapters[j].by == o.adapters[k].by && o.adapters[j].text == o.adapters[k].text) std::abort();
            }
        }
    }
    if (o.trace_level < 0 || o.trace_level > TRACE_ALL) std::abort();
    if (!o.trace_path.empty() && o.trace_level == 0) std::abort();
    if (o.deadline_ms > MAX_DEADLINE_S * 1000u) std::abort();
    if (o.action == Action::list &&
        (o.unit_address || !o.adapters.empty() || o.all_adapters || !o.image_path.empty())) {
        std::abort();
    }
    for (const AdapterChoice& a : o.adapters) {
        if (a.by == AdapterBy::index && a.index < 0) std::abort();
        if (a.by != AdapterBy::index && a.text.empty()) std::abort();
    }
    if (o.unit_address) {
        bool spelled = false;
        for (const std::string& a : args) {
            const size_t equals = a.find('=');
            const std::string value = a.rfind("--address=", 0) == 0 ? a.substr(equals + 1) : a;
            int32_t v = 0;
            if (parse_unit_address_strict(value.c_str(), &v) && v == *o.unit_address) spelled = true;
        }
        if (!spelled) std::abort();
        if (*o.unit_address < 0 || *o.unit_address > MAX_UNIT_ADDRESS) std::abort();
    }
    // What a gang's child would be given reads back as the same options.
    const std::vector<std::string> again = command_line_of(o);
    std::vector<const char*> again_argv{"tarvo-flash"};
    for (const std::string& a : again) again_argv.push_back(a.c_str());
    const ParsedCommandLine reread = parse_command_line(static_cast<int>(again_argv.size()), again_argv.data());
    if (!reread.ok || !(reread.options == o)) std::abort();
    return 0;
}
