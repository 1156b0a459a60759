// Process entry: banner, one flashing run, the final prompt.
#include <cstdio>

#include "app/console.h"
#include "app/standin_policy.h"
#include "firmware/firmware.h"
#include "programming/tprogramming.h"

#ifndef TARVO_SDK_URL
#define TARVO_SDK_URL "https://sdk.tarvo.example/"
#endif

TProgramming* g_programming = nullptr;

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

    const bool ran = flash_unit(unit_address);

    delete g_programming;

    print_line("");
    print_line("Press ENTER to continue.");
    (void)std::getchar();
    // A run that took place ends with 0 whatever its outcome; the console
    // text tells it.
    return ran ? 0 : EXIT_STANDIN_REFUSED;
}
