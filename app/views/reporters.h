// The views of a run, a gang and a station, and the one place that chooses
// among them: the classic form has its console; the option form the JSON
// events with --json, else its console (a bar on a terminal, lines
// elsewhere). Everything else reports through the Reporter it is handed.
#pragma once

#include <cstdint>
#include <memory>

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
// The --json events on standard output.
std::unique_ptr<Reporter> json_reporter();

// The view of this process: the classic form's console, or the option
// form's view as `options` ask.
enum class Form { classic, options };
std::unique_ptr<Reporter> make_reporter(Form form, const RunOptions& options);
