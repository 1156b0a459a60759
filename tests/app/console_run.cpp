/*
 * Runs the simulator test executable as a child process and gathers its output, errors, exit code
 * and transcript into one ConsoleRun. Both public runners go through the same local function,
 * which hands the scenario over in the child's environment. The remaining helpers load an expected
 * text and fill in its placeholders, for comparison with such a run.
 */
#include "tests/app/console_run.h"

#include "tests/support/temp_file.h"

namespace {

ConsoleRun console_run(const std::vector<std::string>& args, const std::string& scenario,
                       const std::vector<OperatorStep>& steps, bool on_terminal, const char* no_color = nullptr) {
    const TempFile transcript("tarvo-console-wire");
    ChildOptions options;
    options.environment = {{"TARVO_SIM_SCENARIO", scenario}, {"TARVO_SIM_TRANSCRIPT", transcript.name()}};
    if (on_terminal) {
        // Null asks for NO_COLOR to be unset, so a value in the tester's own environment does not
        // decide the result; an empty string still sets the variable. Without a terminal neither
        // is done.
        if (no_color != nullptr) {
            options.environment.emplace_back("NO_COLOR", no_color);
        } else {
            options.unset.emplace_back("NO_COLOR");
        }
    }
    options.steps = steps;
    options.on_terminal = on_terminal;
    options.transcript = transcript.name();
    const ChildRun child = run_child_with(TARVO_SIMTEST_EXE, args, options);
    ConsoleRun run;
#if defined(_WIN32)
    // The console in text mode ends its lines with CR LF; the texts are the same.
    run.output = with_lf_line_ends(child.output);
    run.errors = with_lf_line_ends(child.errors);
#else
    run.output = child.output;
    run.errors = child.errors;
#endif
    run.exit_code = child.exit_code;
    run.transcript = child.transcript;
    return run;
}

}  // namespace

ConsoleRun run_console(const std::vector<std::string>& args, const std::string& scenario,
                       const std::vector<OperatorStep>& steps) {
    return console_run(args, scenario, steps, false);
}

ConsoleRun run_console_on_terminal(const std::vector<std::string>& args, const std::string& scenario,
                                   const char* no_color) {
#if defined(_WIN32)
    (void)args;
    (void)scenario;
    (void)no_color;
    // No child is started on Windows: the caller gets a default ConsoleRun, which says nothing
    // about the programme.
    return {};
#else
    return console_run(args, scenario, {}, true, no_color);
#endif
}

std::string expected_output(const std::string& name) {
    return read_text_file(std::string(TARVO_SOURCE_DIR) + "/tests/app/expected/" + name + ".txt");
}

std::string substituted(const std::string& text, const std::vector<std::pair<std::string, std::string>>& more) {
    std::vector<std::pair<std::string, std::string>> values = {{"@SDK_URL@", TARVO_SDK_URL},
                                                               {"@VERSION@", TARVO_BUILTIN_IMAGE_NAME}};
    // The caller's pairs follow the two built-in ones in the list.
    values.insert(values.end(), more.begin(), more.end());
    return replaced_all(text, values);
}
