// Runs the console programme against the simulated unit as a subprocess and
// returns what the operator sees.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/text_lines.h"

struct ConsoleRun {
    std::string output;      // standard output, as the operator sees it (line ends LF)
    std::string errors;      // standard error
    std::string transcript;  // the wire, as the simulator wrote it
    int exit_code = -1;
};

// `scenario` is the simulator's scenario text (empty: a healthy unit).
// Standard input is empty, as when nobody presses Enter, unless `steps` say
// what the operator types (and when).
ConsoleRun run_console(const std::vector<std::string>& args, const std::string& scenario,
                       const std::vector<OperatorStep>& steps = {});

// The same with standard output on a terminal (a pseudo-terminal in raw
// mode). Only where there are pseudo-terminals; elsewhere exit_code is -1.
// `no_color` is the environment's NO_COLOR (null: unset); set by default, so
// that a terminal shows the words without colour unless a test asks for it.
ConsoleRun run_console_on_terminal(const std::vector<std::string>& args, const std::string& scenario,
                                   const char* no_color = "1");

// Contents of tests/app/expected/<name>.txt.
std::string expected_output(const std::string& name);

// An expected text with the build's own settings for @SDK_URL@ and
// @VERSION@, and the given other values.
std::string substituted(const std::string& text, const std::vector<std::pair<std::string, std::string>>& more = {});
