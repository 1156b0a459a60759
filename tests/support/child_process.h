// Runs a programme as a child process, as an operator would from a console
// with nobody at the keyboard: standard input empty, standard output and
// standard error collected whole.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ChildRun {
    std::string output;  // standard output, byte for byte
    std::string errors;  // standard error, byte for byte
    int exit_code = -1;  // -1 when the programme could not be started or did not exit
};

// `environment`: variables set (or replaced) for the child on top of this
// process's own environment. `working_directory`: the child's current
// directory (empty: this process's).
ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& environment = {},
                   const std::string& working_directory = "");

// Text with every CR LF line end turned into LF (Windows writes CR LF to a
// console in text mode); a lone CR or LF stays as it is.
std::string with_lf_line_ends(const std::string& text);
