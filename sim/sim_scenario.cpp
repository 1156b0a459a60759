// The scenario text: "key=value,key=value,..." applied to the default scenario.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_scenario.h"

namespace {

// Turns scenario text into a SimScenario in two passes. sim_scenario_from_text cuts the text into
// items, and parse_item sends each key to the adapter, world or unit parser, which writes into a
// local scenario. Checks that need the finished text follow, and then unit keys with an adapter
// prefix are applied on top of the common unit. A parser that returns false may leave its target
// half changed; this does no harm because the caller's scenario is assigned only at the very end.
// A repeated plain key overrides the earlier one, while faults and foreign ports add up.
constexpr uint32_t MAX_ADAPTERS = 16;
constexpr uint32_t MAX_BLOCKS = 65536;  // 4 MiB of flash
constexpr uint32_t MAX_JUNK = 1000000;
constexpr size_t MAX_RAW_ANSWER = 64;

// The names parse_call_fault accepts. A fault for a call that is not listed here is refused as a
// bad item, so a misspelt name cannot become a fault that never fires.
const char* const DRIVER_FUNCTIONS[] = {
    "FT_Open",
    "FT_OpenEx",
    "FT_Close",
    "FT_GetDriverVersion",
    "FT_SetBitMode",
    "FT_ResetDevice",
    "FT_ResetPort",
    "FT_Purge",
    "FT_SetBaudRate",
    "FT_SetTimeouts",
    "FT_SetDataCharacteristics",
    "FT_SetFlowControl",
    "FT_SetLatencyTimer",
    "FT_GetLatencyTimer",
    "FT_GetDeviceInfo",
    "FT_GetQueueStatus",
    "FT_Read",
    "FT_Write",
    "FT_SetRts",
    "FT_ClrRts",
    "FT_GetComPortNumber",
};

// Strips spaces and tabs only; a newline stays part of the key or value.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Plain decimal digits only: std::from_chars takes no sign or leading space for an unsigned value.
// Twenty characters is the length of the largest 64-bit number, 18446744073709551615. *value is
// left alone on failure.
bool parse_u64(std::string_view text, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    const char* end = text.data() + text.size();
    uint64_t v = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, v);
    // The first test catches overflow and text without a digit, the second catches a tail such as
    // the "x" in "12x".
    if (error != std::errc() || stop != end) return false;
    *value = v;
    return true;
}

bool parse_u32(std::string_view text, uint32_t* value, uint32_t max = UINT32_MAX) {
    uint64_t v = 0;
    // `max` is itself allowed. The comparison is made on 64 bits, before narrowing, so 4294967296
    // is refused instead of becoming 0.
    if (!parse_u64(text, &v) || v > max) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// "NAME/DRIVER/VVVV:PPPP": a foreign port (see SimForeignPort).
bool parse_foreign_port(std::string_view text, SimScenario* s) {
    const size_t first = text.find('/');
    const size_t second = first == std::string_view::npos ? first : text.find('/', first + 1);
    // Without a first slash `second` is npos as well, so this one test covers both missing
    // slashes. A text that starts with a slash has no name and is refused.
    if (first == 0 || second == std::string_view::npos) return false;
    const std::string_view ids = text.substr(second + 1);
    if (ids.size() != 9 || ids[4] != ':') return false;
    SimForeignPort port;
    port.path = "/dev/" + std::string(text.substr(0, first));
    port.driver = std::string(text.substr(first + 1, second - first - 1));
    // Each half is exactly four characters, so its value fits 16 bits and the cast loses nothing.
    // A "0x" prefix is refused, because from_chars stops at the "x": "1A2B:00FF" gives 0x1A2B and
    // 0x00FF.
    const auto hex_id = [](std::string_view digits, uint16_t* id) {
        unsigned v = 0;
        const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        *id = static_cast<uint16_t>(v);
        return error == std::errc() && stop == digits.data() + digits.size();
    };
    if (!hex_id(ids.substr(0, 4), &port.usb_vendor) || !hex_id(ids.substr(5, 4), &port.usb_product)) return false;
    s->foreign_ports.push_back(port);
    return true;
}

bool parse_byte(std::string_view text, uint8_t* value) {
    // Bytes are hexadecimal with or without the prefix, so "10" is 16. A bare "0x" is too short to
    // be stripped and then fails below at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > 2) return false;
    const char* end = text.data() + text.size();
    unsigned v = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, v, 16);
    if (error != std::errc() || stop != end) return false;
    *value = static_cast<uint8_t>(v);
    return true;
}

bool parse_rate(std::string_view text, double* value) {
    // strtod needs a terminated string, which a view into the middle of the scenario text is not.
    const std::string s(text);
    if (s.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale value would
    // refuse a good number.
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // NaN would pass both range comparisons, since each is false for it; isfinite is what keeps it
    // out. Both 0 and 1 are allowed.
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v) || v < 0.0 || v > 1.0) return false;
    *value = v;
    return true;
}

bool parse_bool(std::string_view text, bool* value) {
    if (text == "1" || text == "yes" || text == "on" || text == "true") {
        *value = true;
    } else if (text == "0" || text == "no" || text == "off" || text == "false") {
        *value = false;
    } else {
        return false;
    }
    return true;
}

// "K" or "K:REST": the block number and what follows the colon.
bool split_colon(std::string_view text, std::string_view* head, std::string_view* tail) {
    const size_t colon = text.find(':');
    // A missing colon and an empty remainder look the same to the caller: "5" and "5:" both give
    // the head "5" and an empty tail. Only the first colon splits, so the tail may hold more of
    // them.
    if (colon == std::string_view::npos) {
        *head = text;
        *tail = {};
        return true;
    }
    *head = text.substr(0, colon);
    *tail = text.substr(colon + 1);
    return true;
}

bool parse_block_fault(std::string_view key, std::string_view value, SimBlockFault* fault) {
    std::string_view head, tail;
    split_colon(value, &head, &tail);
    if (!parse_u32(head, &fault->block)) return false;
    if (key == "resend_block") {
        fault->kind = SimBlockFaultKind::resend;
        // A bare block number keeps the count that SimBlockFault starts with.
        if (tail.empty()) return true;
        if (tail == "forever") {
            fault->times = 0;
            return true;
        }
        // An empty file name is refused. As with "forever", the count is set to 0, which is why a
        // written count of 0 is refused below: zero is kept for these two endless forms.
        if (tail.substr(0, 6) == "until=" && tail.size() > 6) {
            fault->times = 0;
            fault->until_file = std::string(tail.substr(6));
            return true;
        }
        return parse_u32(tail, &fault->times) && fault->times != 0;
    }
    if (key == "wrong_answer_block") {
        fault->kind = SimBlockFaultKind::wrong_answer;
        // The byte is required here: with no tail parse_byte gets an empty text and fails.
        return parse_byte(tail, &fault->answer);
    }
    // The remaining kinds take a block number and nothing else.
    if (!tail.empty()) return false;
    if (key == "break_block") {
        fault->kind = SimBlockFaultKind::break_off;
    } else if (key == "ready_answer_block") {
        fault->kind = SimBlockFaultKind::ready_answer;
    } else if (key == "no_answer_block") {
        fault->kind = SimBlockFaultKind::no_answer;
    } else if (key == "unplug_block") {
        fault->kind = SimBlockFaultKind::unplug;
    } else {
        return false;
    }
    return true;
}

// FUNCTION:S[@K[xN]]
bool parse_call_fault(std::string_view value, SimCallFault* fault) {
    std::string_view function, rest;
    split_colon(value, &function, &rest);
    bool known = false;
    for (const char* f : DRIVER_FUNCTIONS) known = known || function == f;
    if (!known || rest.empty()) return false;
    fault->function = std::string(function);
    const size_t at = rest.find('@');
    // With no '@', `at` is npos and substr yields the whole rest. Status 0 is FT_OK, which would
    // be no fault, so it is refused.
    if (!parse_u32(rest.substr(0, at), &fault->status) || fault->status == 0) return false;
    if (at == std::string_view::npos) {
        // 0 marks that no call number was given; a written "@0" is refused below so that the two
        // cannot be confused.
        fault->first_call = 0;
        return true;
    }
    std::string_view when = rest.substr(at + 1);
    const size_t times = when.find('x');
    if (!parse_u32(when.substr(0, times), &fault->first_call) || fault->first_call == 0) return false;
    // One call unless "xN" says otherwise. "FT_Write:4@3x2" gives status 4, first_call 3 and calls
    // 2; "FT_Write:4@3" gives calls 1.
    fault->calls = 1;
    if (times != std::string_view::npos && !parse_u32(when.substr(times + 1), &fault->calls)) return false;
    return true;
}

// Seconds, whole or with up to six decimals ("2", "0.25"), at most
// MAX_SECONDS; the result in microseconds.
constexpr uint64_t MAX_SECONDS = 1000000;
bool parse_seconds_us(std::string_view text, uint64_t* us) {
    const size_t point = text.find('.');
    uint64_t whole = 0;
    // The whole part is bounded before it is multiplied, so the product cannot overflow. It must
    // be present: ".5" is refused because its whole part is empty.
    if (!parse_u64(text.substr(0, point), &whole) || whole > MAX_SECONDS) return false;
    uint64_t fraction = 0;
    if (point != std::string_view::npos) {
        const std::string_view decimals = text.substr(point + 1);
        if (decimals.empty() || decimals.size() > 6 || !parse_u64(decimals, &fraction)) return false;
        // Scales the decimals to six digits: "0.25" reads 25, which is multiplied by ten four
        // times to give 250000 us.
        for (size_t k = decimals.size(); k < 6; ++k) fraction *= 10;
    }
    *us = whole * 1000000 + fraction;
    // Catches a fraction on top of the largest whole part, such as "1000000.5", which passed the
    // first check.
    return *us <= MAX_SECONDS * 1000000;
}

// Handles one setting of one adapter. Its keys must also stand in is_adapter_setting, which
// decides whether parse_item calls this at all, and in is_adapter_key.
bool parse_adapter_key(std::string_view key, std::string_view value, SimAdapter* adapter) {
    if (key == "serial") {
        adapter->serial_number = std::string(value);
    } else if (key == "description") {
        adapter->description = std::string(value);
    } else if (key == "location") {
        adapter->location = std::string(value);
    } else if (key == "open_handle") {
        if (value == "normal") {
            adapter->open_handle = SimOpenHandle::normal;
        } else if (value == "null") {
            adapter->open_handle = SimOpenHandle::null;
        } else if (value == "ones") {
            adapter->open_handle = SimOpenHandle::all_ones;
        } else {
            return false;
        }
    } else if (key == "com_port") {
        uint32_t number = 0;
        if (value == "none") {
            adapter->com_port = -1;
        } else if (parse_u32(value, &number, 255) && number != 0) {
            adapter->com_port = static_cast<int32_t>(number);
        } else {
            return false;
        }
    } else if (key == "held_by") {
        // The last colon splits, so the holder's name may contain colons: "my:tool:123" is
        // "my:tool" with pid 123. An empty name is refused because the port service takes an empty
        // held_by_name to mean that nobody holds the port.
        const size_t colon = value.rfind(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        if (!parse_u32(value.substr(colon + 1), &adapter->held_by_pid) || adapter->held_by_pid == 0) return false;
        adapter->held_by_name = std::string(value.substr(0, colon));
    } else if (key == "appear" || key == "leave" || key == "settle") {
        uint64_t us = 0;
        if (!parse_seconds_us(value, &us)) return false;
        (key == "appear" ? adapter->appear_us : key == "leave" ? adapter->leave_us : adapter->settle_us) = us;
    } else if (key == "fail") {
        SimCallFault fault;
        if (!parse_call_fault(value, &fault)) return false;
        // Each "fail" item adds a fault, so one adapter can have several.
        adapter->faults.push_back(fault);
    } else {
        return false;
    }
    return true;
}

// Looks the key up in a table of member pointers. `known` separates the two reasons for false: a
// key that is not in the table, which the caller goes on to try elsewhere, and a bad value for a
// key that is.
bool parse_delay(std::string_view key, std::string_view value, SimUnitSetup* unit, bool* known) {
    struct Knob {
        const char* key;
        uint32_t SimUnitSetup::*field;
    };
    static const Knob knobs[] = {
        {"raw_answer_delay_us", &SimUnitSetup::raw_answer_delay_us},
        {"hamming_answer_delay_us", &SimUnitSetup::hamming_answer_delay_us},
        {"ready_delay_us", &SimUnitSetup::ready_delay_us},
        {"flash_write_us", &SimUnitSetup::flash_write_us},
        {"resync_gap_us", &SimUnitSetup::resync_gap_us},
        {"junk_interval_us", &SimUnitSetup::junk_interval_us},
        {"unit_baud", &SimUnitSetup::baud},
    };
    for (const Knob& knob : knobs) {
        if (key == knob.key) {
            *known = true;
            // The shared limit is 60000000, a full minute for the fields counted in microseconds;
            // unit_baud falls under the same limit.
            return parse_u32(value, &(unit->*knob.field), 60000000u);
        }
    }
    *known = false;
    return false;
}

// "SIGTERM@block:5": a stop signal and the point of the run it comes at.
bool parse_raise(std::string_view value, SimUnitSetup& unit) {
    const size_t at = value.find('@');
    if (at == std::string_view::npos) return false;
    const std::string_view name = value.substr(0, at);
    const std::string_view point = value.substr(at + 1);
    // SIGINT and SIGTERM belong to standard C. The other two names are compiled in only where the
    // platform defines them, and are refused elsewhere like an unknown name.
    if (name == "SIGINT") {
        unit.raise_signal = SIGINT;
    } else if (name == "SIGTERM") {
        unit.raise_signal = SIGTERM;
#ifdef SIGHUP
    } else if (name == "SIGHUP") {
        unit.raise_signal = SIGHUP;
#endif
#ifdef SIGSTOP
    } else if (name == "SIGSTOP") {
        // The process stops itself there: whoever started it continues it
        // (a host held off its core at that point).
        unit.raise_signal = SIGSTOP;
#endif
    } else {
        return false;
    }
    if (point == "open") {
        unit.raise_point = SimRaisePoint::open;
    } else if (point == "boot") {
        unit.raise_point = SimRaisePoint::boot;
    } else if (point == "answer") {
        unit.raise_point = SimRaisePoint::answer;
    } else if (point == "hamming") {
        unit.raise_point = SimRaisePoint::hamming;
    } else if (point == "ready") {
        unit.raise_point = SimRaisePoint::ready;
    } else if (point == "verify") {
        unit.raise_point = SimRaisePoint::verify;
    } else if (point.substr(0, 6) == "block:") {
        // The number after "block:" is required: "SIGTERM@block:5" sets raise_block to 5, and
        // "block:" alone is refused.
        unit.raise_point = SimRaisePoint::block;
        return parse_u32(point.substr(6), &unit.raise_block);
    } else {
        return false;
    }
    return true;
}

// Runs twice for a key with an adapter prefix, first on a scratch unit and later on the real one.
// Whether it accepts an item must therefore depend on key and value alone, never on what the unit
// already holds.
bool parse_unit_key(std::string_view key, std::string_view value, SimUnitSetup& unit) {
    bool known = false;
    const bool delay_ok = parse_delay(key, value, &unit, &known);
    // A delay key with a bad value stops here instead of falling through to the keys below.
    if (known) return delay_ok;

    if (key == "silent") return parse_bool(value, &unit.silent);
    if (key == "raise") return parse_raise(value, unit);
    if (key == "address") {
        if (value == "any") {
            unit.address = SIM_ANY_ADDRESS;
            return true;
        }
        uint32_t address = 0;
        if (!parse_u32(value, &address, 0xFFFF)) return false;
        unit.address = static_cast<int32_t>(address);
        return true;
    }
    if (key == "raw_answer") {
        if (value == "1") {
            unit.raw_answer = SimRawAnswer::answer1;
        } else if (value == "2") {
            unit.raw_answer = SimRawAnswer::answer2;
        } else if (value == "none") {
            unit.raw_answer = SimRawAnswer::none;
        } else {
            // Anything but the three words above is a list of hex bytes separated by colons. "1"
            // and "2" name ready-made answers, so a single byte of value 1 has to be written "01".
            unit.raw_answer = SimRawAnswer::custom;
            // A second raw_answer replaces the first list instead of extending it.
            unit.raw_answer_bytes.clear();
            size_t start = 0;
            for (;;) {
                const size_t colon = value.find(':', start);
                uint8_t b = 0;
                // On the last byte `colon` is npos and substr clips the length to the end of the
                // text. A trailing colon, as in "DE:", leaves an empty piece that parse_byte
                // refuses. The size test runs before the push, so the list stops at
                // MAX_RAW_ANSWER.
                if (!parse_byte(value.substr(start, colon - start), &b) ||
                    unit.raw_answer_bytes.size() >= MAX_RAW_ANSWER) {
                    return false;
                }
                unit.raw_answer_bytes.push_back(b);
                if (colon == std::string_view::npos) break;
                start = colon + 1;
            }
            return !unit.raw_answer_bytes.empty();
        }
        return true;
    }
    if (key == "hamming_answer") {
        std::string_view head, tail;
        split_colon(value, &head, &tail);
        if (head == "ack_cmd") {
            unit.hamming_answer = SimHammingAnswer::ack_other_command;
            return parse_byte(tail, &unit.ack_command);
        }
        if (head == "junk") {
            unit.hamming_answer = SimHammingAnswer::junk;
            // 0 stands for endless junk, so a written count of 0 is refused, as is a missing one.
            if (tail == "forever") {
                unit.junk_bytes = 0;
                return true;
            }
            return parse_u32(tail, &unit.junk_bytes, MAX_JUNK) && unit.junk_bytes != 0;
        }
        // The answers below take no argument, and the byte names are compared as text, so "0x55"
        // is not accepted for "55".
        if (!tail.empty()) return false;
        if (head == "ack") {
            unit.hamming_answer = SimHammingAnswer::ack;
        } else if (head == "03") {
            unit.hamming_answer = SimHammingAnswer::byte_03;
        } else if (head == "55") {
            unit.hamming_answer = SimHammingAnswer::byte_55;
        } else if (head == "BB" || head == "bb") {
            unit.hamming_answer = SimHammingAnswer::byte_bb;
        } else if (head == "reply") {
            unit.hamming_answer = SimHammingAnswer::reply_frame;
        } else if (head == "none") {
            unit.hamming_answer = SimHammingAnswer::none;
        } else {
            return false;
        }
        return true;
    }
    if (key == "junk_before_ack") return parse_u32(value, &unit.junk_before_ack, MAX_JUNK);
    if (key == "stray_after_answer" || key == "stray_after_ready") {
        const bool answer = key == "stray_after_answer";
        std::string_view head, tail;
        split_colon(value, &head, &tail);
        uint8_t b = 0;
        uint32_t* delay = answer ? &unit.stray_after_answer_us : &unit.stray_after_ready_us;
        // Both parts are required: "55:200" is the byte 0x55 after 200 us.
        if (!parse_byte(head, &b) || !parse_u32(tail, delay, 60000000u)) return false;
        (answer ? unit.stray_after_answer : unit.stray_after_ready) = b;
        return true;
    }
    if (key == "ready" || key == "verify") {
        // The fields are ints so that they can hold SIM_NO_BYTE and SIM_AUTO_BYTE besides a byte.
        // "auto" is understood for verify only; for ready it reaches parse_byte and is refused for
        // its length.
        int* field = key == "ready" ? &unit.ready_byte : &unit.verify_byte;
        if (value == "none") {
            *field = SIM_NO_BYTE;
            return true;
        }
        if (key == "verify" && value == "auto") {
            *field = SIM_AUTO_BYTE;
            return true;
        }
        uint8_t b = 0;
        if (!parse_byte(value, &b)) return false;
        *field = b;
        return true;
    }
    if (key == "blocks") return parse_u32(value, &unit.blocks, MAX_BLOCKS);
    if (key == "image") {
        if (value == "programme") {
            // Only the image's address and size are stored, so the two must be changed together
            // and the image must outlive the scenario.
            unit.expected_image = firmware_image;
            unit.expected_image_size = firmware_image_size;
        } else if (value == "none") {
            unit.expected_image = nullptr;
            unit.expected_image_size = 0;
        } else {
            return false;
        }
        return true;
    }
    // The suffix alone leads here; parse_block_fault refuses names it does not know. Each accepted
    // item adds a fault to the list.
    if (key.ends_with("_block")) {
        SimBlockFault fault;
        if (!parse_block_fault(key, value, &fault)) return false;
        unit.block_faults.push_back(fault);
        return true;
    }
    return false;
}

// The settings of one adapter (parse_adapter_key).
bool is_adapter_setting(std::string_view key) {
    return key == "serial" || key == "description" || key == "location" || key == "open_handle" || key == "com_port" ||
           key == "fail" || key == "held_by" || key == "appear" || key == "leave" || key == "settle";
}

// A unit key for the unit of one adapter; applied when the whole text has
// been read, on top of the unit the keys without prefix set up.
struct AdapterUnitItem {
    // The views point into the caller's text, so an item is valid only while
    // sim_scenario_from_text is running.
    uint32_t adapter;
    std::string_view key;
    std::string_view value;
};

bool parse_item(std::string_view key, std::string_view value, SimScenario* s,
                std::vector<AdapterUnitItem>* adapter_unit_items) {
    // Adapter settings and unit keys of one adapter, with a prefix "aI." naming it.
    uint32_t adapter = 0;
    // The digit after the 'a' keeps plain keys such as "address", "adapters" and "appear" out of
    // this branch.
    if (key.size() > 2 && key[0] == 'a' && key[1] >= '0' && key[1] <= '9') {
        const size_t dot = key.find('.');
        if (dot == std::string_view::npos || !parse_u32(key.substr(1, dot - 1), &adapter, MAX_ADAPTERS - 1)) {
            return false;
        }
        const std::string_view adapter_key = key.substr(dot + 1);
        // Naming an adapter creates it and those before it: "a2.serial=X" makes the list at least
        // three long.
        if (s->adapters.size() <= adapter) s->adapters.resize(adapter + 1);
        if (is_adapter_setting(adapter_key)) return parse_adapter_key(adapter_key, value, &s->adapters[adapter]);
        SimUnitSetup check;  // the value is checked now, applied at the end
        if (!parse_unit_key(adapter_key, value, check)) return false;
        adapter_unit_items->push_back(AdapterUnitItem{adapter, adapter_key, value});
        return true;
    }
    if (is_adapter_setting(key)) {
        // A setting without prefix means adapter 0, which is created if an earlier "adapters=0"
        // emptied the list.
        if (s->adapters.empty()) s->adapters.resize(1);
        return parse_adapter_key(key, value, &s->adapters[0]);
    }

    if (key == "adapters") {
        uint32_t n = 0;
        if (!parse_u32(value, &n, MAX_ADAPTERS)) return false;
        // Grows or shrinks the list at this point of the text, so order matters: adapters beyond
        // `n` lose the settings made so far, and a later "aI." item can extend the list again.
        s->adapters.resize(n);
        return true;
    }
    // Checked here against the general limit only; the number of adapters is not settled until the
    // whole text has been read.
    if (key == "unit_adapter") return parse_u32(value, &s->unit_adapter, MAX_ADAPTERS - 1);
    if (key == "units") {
        if (value != "one" && value != "each") return false;
        s->unit_on_every_adapter = value == "each";
        return true;
    }
    if (key == "unit") {
        if (value != "present" && value != "absent") return false;
        s->unit_present = value == "present";
        return true;
    }
    if (key == "list_fail") return parse_u32(value, &s->list_status) && s->list_status != 0;
    if (key == "foreign_port") return parse_foreign_port(value, s);
    if (key == "wire") return parse_bool(value, &s->wire_timing);
    if (key == "latency") {
        if (value == "adapter") {
            s->latency_ms = SIM_LATENCY_ADAPTER;
            return true;
        }
        if (value == "off") {
            // "off" and "0" store the same value, while "adapter" stores a marker of its own.
            s->latency_ms = 0;
            return true;
        }
        uint32_t ms = 0;
        if (!parse_u32(value, &ms, 255)) return false;
        s->latency_ms = static_cast<int32_t>(ms);
        return true;
    }
    if (key == "purge_reach") {
        if (value == "chip") {
            s->purge_reach = SimPurgeReach::chip;
        } else if (value == "host") {
            s->purge_reach = SimPurgeReach::host;
        } else {
            return false;
        }
        return true;
    }
    if (key == "noise_ber") {
        // Sets both directions, so an item for one direction has to come after it:
        // "noise_ber=0.001,noise_ber_to_host=0" leaves noise towards the unit only.
        if (!parse_rate(value, &s->noise_ber_to_unit)) return false;
        s->noise_ber_to_host = s->noise_ber_to_unit;
        return true;
    }
    if (key == "noise_ber_to_unit") return parse_rate(value, &s->noise_ber_to_unit);
    if (key == "noise_ber_to_host") return parse_rate(value, &s->noise_ber_to_host);
    if (key == "seed") return parse_u64(value, &s->seed);
    if (key == "draw") return parse_u64(value, &s->draw_seed);
    // Whatever no test above has claimed is tried as a key of the common unit; an unknown key is
    // refused there.
    return parse_unit_key(key, value, s->unit);
}

// Calls visit(item, key, value, has_value) for every non-empty item of the
// text, in order, until it returns false; returns false then.
template <typename Visit>
bool for_each_item(const char* text, Visit visit) {
    // A null text counts as an empty one, which leaves the default scenario.
    std::string_view rest = text != nullptr ? std::string_view(text) : std::string_view();
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // Doubled or trailing commas are skipped without complaint.
        if (item.empty()) continue;
        // Only the first '=' splits, so a value may contain more: "resend_block=3:until=go" has
        // the key "resend_block" and the value "3:until=go".
        const size_t equals = item.find('=');
        const std::string_view key = trim(item.substr(0, equals));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : trim(item.substr(equals + 1));
        // The last argument tells "serial=", an empty value, from "serial", which has no value and
        // is refused by the parser.
        if (!visit(item, key, value, equals != std::string_view::npos)) return false;
    }
    return true;
}

// Keys of the simulated adapters and of the wire model between adapter and
// host; see sim_scenario_adapter_item.
bool is_adapter_key(std::string_view key) {
    // Wider than is_adapter_setting: it also lists keys for the set of adapters and the wire. A
    // new adapter setting has to be entered in both.
    static const char* const keys[] = {
        "adapters",    "unit_adapter", "units", "unit",    "list_fail", "wire",   "latency", "serial", "description",
        "open_handle", "com_port",     "fail",  "held_by", "location",  "appear", "leave",   "settle", "foreign_port"};
    for (const char* k : keys) {
        if (key == k) return true;
    }
    // A prefixed key counts whatever follows the prefix, even a unit key, because it names an
    // adapter.
    return key.size() > 2 && key[0] == 'a' && key[1] >= '0' && key[1] <= '9';
}

}  // namespace

SimScenario sim_default_scenario() { return SimScenario{}; }

// On failure *scenario stays as it was and *error, if given, says why; a null `scenario` fails
// without a message.
bool sim_scenario_from_text(const char* text, SimScenario* scenario, std::string* error) {
    if (scenario == nullptr) return false;
    SimScenario s;
    std::vector<AdapterUnitItem> adapter_unit_items;
    std::string_view bad;
    const bool parsed =
        for_each_item(text, [&](std::string_view item, std::string_view key, std::string_view value, bool has_value) {
            if (has_value && parse_item(key, value, &s, &adapter_unit_items)) return true;
            // Keeps the whole item, not just its key, for the message; parsing stops at this first
            // bad one.
            bad = item;
            return false;
        });
    if (!parsed) {
        if (error != nullptr) *error = "bad scenario item '" + std::string(bad) + "'";
        return false;
    }
    // With no adapters at all there is nothing to point at, so "adapters=0" is valid whatever
    // unit_adapter holds.
    if (!s.adapters.empty() && s.unit_adapter >= s.adapters.size()) {
        if (error != nullptr) *error = "unit_adapter names no adapter";
        return false;
    }
    for (size_t k = 0; k < s.adapters.size(); ++k) {
        const SimAdapter& a = s.adapters[k];
        // A leave time of 0 is exempt from the order check. Equal times are refused too, such as
        // "appear=2,leave=2".
        if (a.leave_us != 0 && a.leave_us <= a.appear_us) {
            if (error != nullptr) {
                std::string why = "adapter ";
                why += std::to_string(k);
                why += " leaves before it appears";
                *error = why;
            }
            return false;
        }
    }
    for (const AdapterUnitItem& item : adapter_unit_items) {
        // A later "adapters=" may have removed the adapter that an item names:
        // "a1.silent=1,adapters=1" ends up here.
        if (item.adapter >= s.adapters.size()) {
            if (error != nullptr) {
                // Built by appending: g++ 12 at -O2 warns falsely (-Wrestrict) on "a" + std::string.
                std::string why = "a";
                why += std::to_string(item.adapter);
                why += ". names no adapter";
                *error = why;
            }
            return false;
        }
        std::optional<SimUnitSetup>& unit = s.adapters[item.adapter].unit;
        // The first item for an adapter copies the common unit, now complete, and later items
        // build on that copy. In "a1.silent=1,blocks=100" the unit of adapter 1 is therefore
        // silent and has 100 blocks, although blocks comes last. An adapter without such items
        // keeps `unit` empty.
        if (!unit.has_value()) unit = s.unit;
        // The result can be ignored because parse_item already accepted the same key and value on
        // a scratch unit.
        parse_unit_key(item.key, item.value, *unit);
    }
    *scenario = s;
    return true;
}

// Returns a copy of the first item whose key belongs to the adapters or the wire, or an empty
// string when there is none. Values are not checked, so this also works on text that would not
// parse.
std::string sim_scenario_adapter_item(const char* text) {
    std::string_view found;
    for_each_item(text, [&](std::string_view item, std::string_view key, std::string_view, bool) {
        if (!is_adapter_key(key)) return true;
        found = item;
        // Here false only ends the search early; the result of for_each_item is not used.
        return false;
    });
    return std::string(found);
}
