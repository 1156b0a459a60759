#include "tests/app/console_run.h"

#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/temp_file.h"

namespace {
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

ConsoleRun run_console(const std::vector<std::string>& args, const std::string& scenario) {
    const TempFile transcript("tarvo-console-wire");
    const ChildRun child = run_child(TARVO_SIMTEST_EXE, args,
                                     {{"TARVO_SIM_SCENARIO", scenario}, {"TARVO_SIM_TRANSCRIPT", transcript.name()}});
    ConsoleRun run;
#if defined(_WIN32)
    // The console in text mode ends its lines with CR LF; the texts are the same.
    run.output = with_lf_line_ends(child.output);
#else
    run.output = child.output;
#endif
    run.errors = child.errors;
    run.exit_code = child.exit_code;
    run.transcript = read_file(transcript.name());
    return run;
}

std::string expected_output(const std::string& name) {
    return read_file(std::string(TARVO_SOURCE_DIR) + "/tests/app/expected/" + name + ".txt");
}
