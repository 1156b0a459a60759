// The banner both forms print first.
#include <cstdio>

#include "app/console.h"

#include "build_settings/sdk_url.h"

// Prints the program's heading and the unit's address in decimal, flushing after each printf so
// the text shows before flashing goes on.
void print_banner(int32_t unit_address) {
    print_line("");
    std::printf("Ondrel ( %s )\n", TARVO_SDK_URL);
    std::fflush(stdout);
    print_line("Programmer for Tarvo family devices.");
    print_line("");
    print_line("");
    std::printf("Try to flash Tarvo unit on address %d\n", unit_address);
    std::fflush(stdout);
}
