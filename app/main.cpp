// Process entry. A command line whose first argument begins with "--" is
// the option form; every other one is the classic form, handled here: the
// banner, one flashing run, the final prompt, exit status 0.
#include <cstdio>

#include "app/console.h"
#include "app/operator_console.h"
#include "app/options.h"
#include "app/standin_policy.h"
#include "firmware/firmware.h"
#include "platform/os_standard_streams.h"
#include "programming/tprogramming.h"

TProgramming* g_programming = nullptr;

namespace {

int classic_main(int argc, char** argv) {
    g_programming = new TProgramming(0);

    const int32_t unit_address = argc < 2 ? 0 : parse_unit_address(argv[1]);

    print_banner(unit_address);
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

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a standard descriptor the programme was
    // started without must not be taken by the adapter's port.
    (void)os_keep_standard_streams();
    if (is_classic_command_line(argc, argv)) return classic_main(argc, argv);
    return option_main(argc, argv);
}
