// The one place where a process's view is chosen.
#include "app/views/reporters.h"

#include "app/cli/colour.h"
#include "platform/os_standard_streams.h"

std::unique_ptr<Reporter> make_reporter(Form form, const RunOptions& options) {
    if (form == Form::classic) {
        ConsoleStyle classic;
        classic.classic = true;
        return console_reporter(classic);
    }
    if (options.json) return json_reporter();
    ConsoleStyle style;
    style.bar = os_stdout_is_terminal();
    style.deadline_ms = options.deadline_ms;
    style.batch = options.batch;
    style.colour = colour_for_stdout(options.color);
    return console_reporter(style);
}
