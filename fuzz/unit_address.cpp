// The unit-address argument on arbitrary text, against a reference built on
// strtol: leading blanks, a sign, decimal digits up to the first other
// character, and a value beyond the signed 32-bit range held at its ends.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // The argument is a C string: it ends at the first NUL.
    const std::string text(reinterpret_cast<const char*>(input), size);
    const char* argument = text.c_str();

    errno = 0;
    const long long value = std::strtoll(argument, nullptr, 10);
    const long long clamped = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value;

    if (parse_unit_address(argument) != static_cast<int32_t>(clamped)) std::abort();
    return 0;
}
