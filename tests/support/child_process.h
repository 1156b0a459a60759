// Runs a programme as a child process, as an operator would from a console:
// standard output (a pipe, or a pseudo-terminal) and standard error collected
// whole, and an operator who types at standard input and sends signals once
// the console (or a file the programme writes as it goes, such as its trace)
// shows what they wait for. With nobody at the keyboard, standard input is
// the null device.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ChildRun {
    std::string output;      // standard output, byte for byte
    std::string errors;      // standard error, byte for byte
    std::string transcript;  // the file named as ChildOptions::transcript, read after the end
    int exit_code = -1;      // -1 when the programme could not be started or did not exit by itself
    int signal = 0;          // the signal that ended it, or 0
    bool timed_out = false;  // it had not ended after ChildOptions::give_up_s and was killed
};

// What the operator does once `seen` has appeared (in standard output, or in
// the file `in_file` when that is named; "" acts at once): calls `look` when
// given, with the programme's process id (the test looks at the programme or
// the system while it runs), and `read` with its standard output so far (the
// test asks the programme over another channel what that output tells), types
// `input`, then sends `signal` (not 0) to the programme's process group (as a
// terminal's Ctrl-C does) or, with `to_group` false, to the programme alone,
// then makes the (empty) file `make_file` when one is named (a simulated unit
// held until a file exists goes on). `times`: how many times `seen` must
// have appeared.
struct OperatorStep {
    OperatorStep(std::string seen_text = "", std::string typed = "", int sent = 0)
        : seen(std::move(seen_text)), input(std::move(typed)), signal(sent) {}

    std::string seen;
    std::string input;
    int signal = 0;
    std::string in_file;
    bool to_group = true;
    int times = 1;
    std::string make_file;
    std::function<void(int pid)> look;
    std::function<void(const std::string& output)> read;
};

struct ChildOptions {
    // Variables set (or replaced) for the child on top of this process's
    // own environment, and variables taken out of it.
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> unset;
    std::string working_directory;  // empty: this process's
    // The operator's steps, in order; when the last is done, standard input
    // ends. With no steps, standard input is the null device. (POSIX only.)
    std::vector<OperatorStep> steps;
    // Standard output on a pseudo-terminal in raw mode. (POSIX only.)
    bool on_terminal = false;
    // A file the programme writes (its wire transcript), read once it has ended.
    std::string transcript;
    // Run in the child just before the programme starts; a value other than
    // 0 ends the child at once with that exit code. (POSIX only.)
    std::function<int()> before_start;
    // Wall time after which a child that has not ended is killed: a bound
    // against a hang, never a verdict.
    int give_up_s = 120;
};

// The programme is the child's process-group leader, so that a signal to the
// group reaches it and whatever it started, and nothing else.
ChildRun run_child_with(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options);

// run_child_with with only the environment and working directory set.
ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& environment = {},
                   const std::string& working_directory = "");

// Text with every CR LF line end turned into LF (Windows writes CR LF to a
// console in text mode); a lone CR or LF stays as it is.
std::string with_lf_line_ends(const std::string& text);

#if !defined(_WIN32)
// Runs `body` in a process of its own (forked) and returns what it reported;
// "child failed: ..." when that process did not end with 0 after it.
std::string reported_by_a_forked_process(const std::function<std::string()>& body);
#endif
