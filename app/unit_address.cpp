// The unit address from the command line.
#include <cctype>

#include "app/console.h"

int32_t parse_unit_address(const char* text) {
    if (text == nullptr) return 0;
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
    while (*p >= '0' && *p <= '9') {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > ceiling) magnitude = ceiling;
        ++p;
    }
    if (negative) return static_cast<int32_t>(-magnitude);
    return magnitude >= ceiling ? INT32_MAX : static_cast<int32_t>(magnitude);
}
