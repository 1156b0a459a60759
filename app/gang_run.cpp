// A gang run on the console: the adapters named, their runs all at once as
// child processes, a summary line per adapter.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/gang.h"

namespace {

// A child that its own deadline has not ended (it keeps that itself) is
// stopped this long after it.
constexpr uint32_t CHILD_DEADLINE_MARGIN_MS = 30000;

}  // namespace

int gang_run(const RunOptions& options, const std::vector<std::string>& serials) {
    std::string names;
    for (const std::string& serial : serials) names += (names.empty() ? "" : ", ") + serial;
    const std::string intro = "Flashing " + std::to_string(serials.size()) + " unit" +
                              (serials.size() == 1 ? "" : "s") + " at once, through " + names + ".";
    print_line(intro.c_str());

    std::vector<OsChildRun> runs(serials.size());
    for (size_t k = 0; k < serials.size(); ++k) runs[k].args = gang_child_args(options, serials[k]);
    os_run_self_children(runs, options.deadline_ms != 0 ? options.deadline_ms + CHILD_DEADLINE_MARGIN_MS : 0);

    std::vector<GangOutcome> outcomes;
    size_t width = 0;
    size_t flashed = 0;
    for (size_t k = 0; k < serials.size(); ++k) {
        outcomes.push_back(gang_outcome(serials[k], runs[k]));
        width = std::max(width, serials[k].size());
        if (outcomes.back().flashed) ++flashed;
    }
    print_line("");
    for (const GangOutcome& outcome : outcomes) print_line(gang_summary_line(outcome, width).c_str());
    print_line("");
    const std::string count = std::to_string(flashed) + " of " + std::to_string(serials.size()) + " unit" +
                              (serials.size() == 1 ? "" : "s") + " flashed.";
    print_line(count.c_str());
    return gang_exit_status(outcomes, runs);
}
