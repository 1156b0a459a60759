// The one place where a process's view is chosen.
#include "app/views/reporters.h"

#include <utility>

#include "app/cli/colour.h"
#include "platform/os_standard_streams.h"

namespace {

// The option form's view on standard output.
std::unique_ptr<Reporter> operator_view(const RunOptions& options) {
    // Chosen before any console style, so standard output carries events only.
    if (options.json) return json_reporter();
    ConsoleStyle style;
    style.bar = os_stdout_is_terminal();
    style.deadline_ms = options.deadline_ms;
    style.batch = options.batch;
    style.colour = colour_for_stdout(options.color);
    return console_reporter(style);
}

}  // namespace

std::unique_ptr<Reporter> make_reporter(Form form, const RunOptions& options, EventSink served) {
    if (form == Form::classic) {
        ConsoleStyle classic;
        // The other defaults stand: the bar is drawn even without a terminal, there is no colour,
        // and the run ends with the ENTER prompt.
        classic.classic = true;
        return console_reporter(classic);
    }
    std::unique_ptr<Reporter> view = operator_view(options);
    // An empty sink has nowhere to send events, so the operator's view is then used alone.
    if (!options.serve || !served) return view;
    return forwarding_reporter(std::move(view), json_events_reporter(std::move(served)));
}
