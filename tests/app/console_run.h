// Runs the console programme against the simulated unit as a subprocess and
// returns what the operator sees.
#pragma once

#include <string>
#include <vector>

struct ConsoleRun {
    std::string output;      // standard output, as the operator sees it (line ends LF)
    std::string errors;      // standard error
    std::string transcript;  // the wire, as the simulator wrote it
    int exit_code = -1;
};

// `scenario` is the simulator's scenario text (empty: a healthy unit).
// Standard input is empty, as when nobody presses Enter.
ConsoleRun run_console(const std::vector<std::string>& args, const std::string& scenario);

// The same with standard output on a terminal (a pseudo-terminal in raw
// mode). Only where there are pseudo-terminals; elsewhere exit_code is -1.
// `no_color` is the environment's NO_COLOR (null: unset); set by default, so
// that a terminal shows the words without colour unless a test asks for it.
ConsoleRun run_console_on_terminal(const std::vector<std::string>& args, const std::string& scenario,
                                   const char* no_color = "1");

// Contents of tests/app/expected/<name>.txt.
std::string expected_output(const std::string& name);
