// Process entry of the console. A command line that asks for nothing but a
// unit address is the classic form, handled here: the banner, one flashing
// run, the final prompt, exit status 0. Everything else is the option form
// (operator_main.cpp).
#include <memory>

#include "app/cli/options.h"
#include "app/console.h"
#include "app/image/image_source.h"
#include "app/image/standin_policy.h"
#include "app/run/flash_result.h"
#include "app/run/reporter.h"
#include "app/run/run_advice.h"
#include "app/views/reporters.h"
#include "platform/os_services.h"
#include "platform/os_signals.h"
#include "platform/os_standard_streams.h"
#include "programming/tprogramming.h"
#include "status/trace.h"

namespace {

int classic_main(int argc, const char* const argv[]) {
    const std::unique_ptr<Reporter> reporter = make_reporter(Form::classic, RunOptions{});
    auto engine = std::make_unique<TProgramming>(0);

    RunIdentity run;
    run.address = argc < 2 ? 0 : parse_unit_address(argv[1]);

    const LoadedImage image = builtin_image();
    reporter->run_began(run, true);
    reporter->image_ready(image.facts);

    int status = 0;
    if (!image_may_be_flashed(image)) {
        status = exit_code(ExitStatus::usage);
    } else {
        FlashJob job;
        job.unit_address = run.address;
        job.image = &image;
        job.reporter = reporter.get();

        os_stop_signals_catch();
        const FlashResult result = run_flash(*engine, job);
        os_stop_signals_default();
        reporter->run_ended(run, result, "");
        print_advice(result.advice);
        // A run stopped by a signal ends the way a stopped programme does; any
        // other run that took place ends with 0 whatever its outcome: the
        // console text tells it.
        if (result.stopped == StopCause::signal) status = exit_status_of(result);
    }

    engine.reset();
    if (status > 128) return status;
    reporter->run_over();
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
