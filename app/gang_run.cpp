// A gang run on the console: the adapters named, their runs all at once as
// child processes, a summary line per adapter from the records they hand back.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/gang.h"
#include "platform/os_signals.h"

#ifdef _WIN32
#include <process.h>
#define tarvo_getpid _getpid
#else
#include <unistd.h>
#define tarvo_getpid getpid
#endif

namespace {

// A child that its own deadline has not ended (it keeps that itself) is
// stopped this long after it.
constexpr uint32_t CHILD_DEADLINE_MARGIN_MS = 30000;

// A folder of this run's own for the records the children hand back.
class RecordFolder {
public:
    RecordFolder() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) return;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                base / ("tarvo-flash-gang-" + std::to_string(tarvo_getpid()) + "-" + std::to_string(attempt));
            if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
        }
    }
    ~RecordFolder() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    RecordFolder(const RecordFolder&) = delete;
    RecordFolder& operator=(const RecordFolder&) = delete;

    // The file of the k-th child; "" when there is no folder (the children
    // then hand nothing over, and their outcomes are told by how they ended).
    std::string file(size_t k) const {
        return path_.empty() ? std::string() : (path_ / ("unit-" + std::to_string(k) + ".json")).string();
    }

private:
    std::filesystem::path path_;
};

std::string read_record(const std::string& path) {
    if (path.empty()) return "";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int gang_run(const RunOptions& options, const std::vector<GangUnit>& units, std::vector<GangOutcome>* handed) {
    std::string names;
    for (const GangUnit& unit : units) names += (names.empty() ? "" : ", ") + unit.name;
    const std::string intro = "Flashing " + std::to_string(units.size()) + " unit" +
                              (units.size() == 1 ? "" : "s") + " at once, through " + names + ".";
    print_line(intro.c_str());

    const RecordFolder folder;
    std::vector<OsChildRun> runs(units.size());
    for (size_t k = 0; k < units.size(); ++k) {
        runs[k].args = command_line_of(gang_child_options(options, units[k], folder.file(k)));
    }
    os_run_self_children(runs, options.deadline_ms != 0 ? options.deadline_ms + CHILD_DEADLINE_MARGIN_MS : 0,
                         os_stop_flag());

    std::vector<GangOutcome> outcomes;
    size_t width = 0;
    size_t flashed = 0;
    for (size_t k = 0; k < units.size(); ++k) {
        outcomes.push_back(gang_outcome(units[k].name, runs[k], read_record(folder.file(k))));
        width = std::max(width, units[k].name.size());
        if (outcomes.back().flashed()) ++flashed;
    }
    print_line("");
    for (const GangOutcome& outcome : outcomes) print_line(gang_summary_line(outcome, width).c_str());
    print_line("");
    const std::string count = std::to_string(flashed) + " of " + std::to_string(units.size()) + " unit" +
                              (units.size() == 1 ? "" : "s") + " flashed.";
    print_line(count.c_str());
    // What to do about each unit that was not flashed, marked with its adapter.
    for (const GangOutcome& outcome : outcomes) {
        if (!outcome.handed || outcome.record.advice.empty()) continue;
        std::vector<std::string> advice = outcome.record.advice;
        advice.front() = outcome.name + ": " + advice.front();
        print_advice(advice);
    }
    const int status = os_stop_signal() != 0 ? os_stop_exit_status(os_stop_signal()) : gang_exit_status(outcomes);
    if (handed != nullptr) *handed = std::move(outcomes);
    return status;
}
