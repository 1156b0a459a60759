// The unit address from the command line.
#include <cctype>

#include "app/cli/options.h"

namespace {

struct Scan {
    int32_t value = 0;                   // clamped to the signed 32-bit range
    bool digits = false;                 // at least one digit was taken
    bool clamped = false;                // the number lay beyond the range
    const unsigned char* end = nullptr;  // first character not taken
};

// atoi's reading: leading blanks, a sign, digits up to the first non-digit.
Scan scan_number(const char* text) {
    Scan scan;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    // Accumulate the magnitude with a ceiling just past the range, so any
    // number of digits is taken without overflow.
    constexpr int64_t ceiling = 2147483648LL;
    int64_t magnitude = 0;
    bool beyond = false;
    while (*p >= '0' && *p <= '9') {
        scan.digits = true;
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > ceiling) {
            magnitude = ceiling;
            beyond = true;
        }
        ++p;
    }
    scan.end = p;
    if (negative) {
        scan.value = static_cast<int32_t>(-magnitude);
        scan.clamped = beyond;
    } else {
        scan.value = magnitude >= ceiling ? INT32_MAX : static_cast<int32_t>(magnitude);
        scan.clamped = beyond || magnitude >= ceiling;
    }
    return scan;
}

}  // namespace

int32_t parse_unit_address(const char* text) {
    if (text == nullptr) return 0;
    return scan_number(text).value;
}

bool parse_unit_address_strict(const char* text, int32_t* address) {
    if (text == nullptr) return false;
    const Scan scan = scan_number(text);
    if (!scan.digits || scan.clamped || *scan.end != '\0') return false;
    *address = scan.value;
    return true;
}
