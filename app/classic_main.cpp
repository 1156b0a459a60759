// Process entry of the console. A command line that asks for nothing but a
// unit address is the classic form, handled here: the banner, one flashing
// run, the final prompt, exit status 0. Everything else is the option form
// (operator_main.cpp).
#include <cstdio>

#include "app/cli/options.h"
#include "app/console.h"
#include "app/image/standin_policy.h"
#include "app/operator_console.h"
#include "app/run/flash_result.h"
#include "app/views/run_console.h"
#include "firmware/firmware.h"
#include "platform/os_services.h"
#include "platform/os_signals.h"
#include "platform/os_standard_streams.h"
#include "programming/tprogramming.h"
#include "status/trace.h"

TProgramming* g_programming = nullptr;

namespace {

int classic_main(int argc, const char* const argv[]) {
    g_programming = new TProgramming(0);

    const int32_t unit_address = argc < 2 ? 0 : parse_unit_address(argv[1]);

    const LoadedImage image = builtin_image();
    ConsoleStyle style;
    style.classic = true;
    print_banner(unit_address);
    print_version_line(image.facts, style);

    int status = 0;
    if (!image_may_be_flashed(image)) {
        status = exit_code(ExitStatus::usage);
    } else {
        ConsoleObserver observer(style);
        FlashJob job;
        job.unit_address = unit_address;
        job.image = &image;
        job.progress = print_progress;
        job.observer = &observer;

        os_stop_signals_catch();
        const FlashResult result = run_flash(*g_programming, job);
        os_stop_signals_default();
        print_outcome(result, style);
        // A run stopped by a signal ends the way a stopped programme does; any
        // other run that took place ends with 0 whatever its outcome: the
        // console text tells it.
        if (result.stopped == StopCause::signal) status = exit_status_of(result);
    }

    delete g_programming;
    if (status > 128) return status;

    print_line("");
    print_line("Press ENTER to continue.");
    (void)std::getchar();
    return status;
}

}  // namespace

int console_main(int argc, const char* const argv[]) {
    // Before anything is opened: a standard descriptor the programme was
    // started without must not be taken by the adapter's port.
    (void)os_keep_standard_streams();
    // Trace lines tell the time of the programme's own clock.
    trace_set_clock(os_tick_ms);
    if (is_classic_command_line(argc, argv)) return classic_main(argc, argv);
    return option_main(argc, argv);
}
