// The views of a run, a gang and a station, and the one place that chooses
// among them: the classic form has its console; the option form the JSON
// events with --json, else its console (a bar on a terminal, lines
// elsewhere); with --serve, the same events fed to the station's page as
// well. Everything else reports through the Reporter it is handed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/cli/options.h"
#include "app/run/reporter.h"

struct ConsoleStyle {
    bool classic = false;      // the classic form: its lines only
    bool bar = true;           // a bar of '#' (else progress lines)
    uint32_t deadline_ms = 0;  // the run's deadline, for the line that tells it was reached
    bool batch = false;        // no prompt for Enter at the end
    bool colour = false;       // PASS green and FAIL red (--color; never in the classic form)
};

// The console, in `style`.
std::unique_ptr<Reporter> console_reporter(const ConsoleStyle& style);
// Where a view's events go, one line of JSON each (app/run/run_events.h),
// without a line end. Called from whatever thread reports; it must not wait.
using EventSink = std::function<void(const std::string& line)>;

// The --json events on standard output.
std::unique_ptr<Reporter> json_reporter();
// The same events, line for line, into `sink`, and nothing else (no notes
// on standard error): for a reader beside the view.
std::unique_ptr<Reporter> json_events_reporter(EventSink sink);
// Every event to `first`, then to `second`; a gang's to the gang reporters
// of both.
std::unique_ptr<Reporter> forwarding_reporter(std::unique_ptr<Reporter> first, std::unique_ptr<Reporter> second);

// The view of this process: the classic form's console, or the option
// form's view as `options` ask. `served` (--serve): the station's page,
// which takes the --json events whatever the view.
enum class Form { classic, options };
std::unique_ptr<Reporter> make_reporter(Form form, const RunOptions& options, EventSink served = nullptr);
