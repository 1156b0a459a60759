// A whole number in a text from outside the programme (a command line, a
// file, a request): decimal digits only, read without a blank, sign or
// anything after them, since from_chars takes none into an unsigned value.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

// The number `text` holds when it is at most `max`; false otherwise, and
// `value` is left as it is.
inline bool parse_digits(std::string_view text, uint64_t max, uint64_t* value) {
    const char* const last = text.data() + text.length();
    uint64_t v = 0;
    const auto [end, error] = std::from_chars(text.data(), last, v);
    if (error != std::errc() || end != last || v > max) return false;
    *value = v;
    return true;
}
