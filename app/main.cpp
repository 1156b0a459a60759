// Process entry: banner, one flashing run, the final prompt.
#include <cctype>
#include <cstdio>

#include "app/console.h"
#include "firmware/firmware.h"
#include "programming/tprogramming.h"

#ifndef TARVO_SDK_URL
#define TARVO_SDK_URL "https://sdk.tarvo.example/"
#endif

TProgramming* g_programming = nullptr;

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

int main(int argc, char** argv) {
    g_programming = new TProgramming(0);

    const int32_t unit_address = argc < 2 ? 0 : parse_unit_address(argv[1]);

    print_line("");
    std::printf("Ondrel ( %s )\n", TARVO_SDK_URL);
    std::fflush(stdout);
    print_line("Programmer for Tarvo family devices.");
    print_line("");
    print_line("");
    std::printf("Try to flash Tarvo unit on address %d\n", unit_address);
    std::fflush(stdout);
    std::printf("*** Update firmware to : %s ***\n", firmware_version);
    std::fflush(stdout);

    flash_unit(unit_address);

    delete g_programming;

    print_line("");
    print_line("Press ENTER to continue.");
    (void)std::getchar();
    return 0;
}
