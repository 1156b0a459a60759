// A gang run: its units' runs all at once as child processes, each one's
// progress and end told to the reporter as its child reports, the outcomes
// from the records they hand back.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/gang/gang.h"
#include "app/run/run_advice.h"
#include "app/run/run_events.h"
#include "app/run/run_id.h"
#include "app/run/run_record.h"
#include "platform/os_signals.h"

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
        // A name of its own, random: no other gang, of this process or
        // another, takes it, and nobody can guess it and make it beforehand.
        const std::filesystem::path folder = base / ("tarvo-flash-gang-" + new_run_id());
        if (!error && std::filesystem::create_directory(folder, error)) path_ = folder;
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

// A child's events, read line by line as its output comes: its progress
// and its end told to the gang's reporter the moment they come, with the
// event itself.
class ChildEvents : public OsChildListener {
public:
    ChildEvents(GangReporter& live, const std::vector<GangUnit>& units, const GangStop& stop)
        : live_(live), units_(units), stop_(stop), pending_(units.size()), ended_(units.size(), false) {}

    void output(size_t child, const char* data, size_t size) override {
        if (child >= pending_.size()) return;
        std::string& line = pending_[child];
        for (size_t k = 0; k < size; ++k) {
            // A line longer than any event is not one: it is kept no further
            // than one character past the longest, and passed over.
            if (data[k] != '\n') {
                if (line.size() <= MAX_EVENT_LINE) line += data[k];
                continue;
            }
            if (line.size() <= MAX_EVENT_LINE) take(child, line);
            line.clear();
        }
    }

    // A stop signal that lets the runs go on is told once, as it comes.
    void tick() override {
        if (noticed_ || stop_.notice.empty() || os_stop_signal() == 0 || *stop_.now != 0) return;
        noticed_ = true;
        live_.note(stop_.notice);
    }

    // Whether child k has told its run's end.
    bool ended(size_t child) const { return child < ended_.size() && ended_[child]; }

private:
    static constexpr size_t MAX_EVENT_LINE = 1u << 20;

    void take(size_t child, const std::string& line) {
        ReadEvent event;
        if (!read_event(line, &event)) return;
        if (event.name == "progress" && event.percent >= 0) {
            live_.unit_progress(child, event.percent);
            live_.unit_event(child, event.line);
        } else if (event.name == "run_ended") {
            // An end without a record it can read is left to the end of the
            // gang, which tells how the child ended.
            GangOutcome outcome;
            if (ended_[child] || event.record.empty() || !run_record_from_json(event.record, outcome.record)) return;
            ended_[child] = true;
            outcome.name = units_[child].name;
            outcome.handed = true;
            live_.unit_ended(child, outcome, true);
            live_.unit_event(child, event.line);
        } else if (event.name == "run_began") {
            live_.unit_event(child, event.line);
        }
        // Anything else: a child tells of its own run only.
    }

    GangReporter& live_;
    const std::vector<GangUnit>& units_;
    const GangStop& stop_;
    bool noticed_ = false;
    std::vector<std::string> pending_;
    std::vector<bool> ended_;
};

// The children of a gang: one run per unit, all at once, each unit's
// progress, end and own events told to `live` as its child reports.
// Returns each unit's outcome, in the units' order.
std::vector<GangOutcome> gang_flash(const RunOptions& options, const std::vector<GangUnit>& units, GangReporter& live,
                                    const GangStop& stop) {
    ChildEvents events(live, units, stop);
    const RecordFolder folder;
    std::vector<OsChildRun> runs(units.size());
    for (size_t k = 0; k < units.size(); ++k) {
        runs[k].args = command_line_of(gang_child_options(options, units[k], folder.file(k)));
    }
    os_run_self_children(runs, options.deadline_ms != 0 ? options.deadline_ms + CHILD_DEADLINE_MARGIN_MS : 0, stop.now,
                         &events);

    std::vector<GangOutcome> outcomes;
    for (size_t k = 0; k < units.size(); ++k) {
        outcomes.push_back(gang_outcome(units[k].name, runs[k], read_record(folder.file(k))));
        // A run that told no end (it could not start, crashed, was stopped
        // at the deadline) ends now.
        if (!events.ended(k)) live.unit_ended(k, outcomes.back(), false);
    }
    return outcomes;
}

}  // namespace

void print_gang_advice(const std::vector<GangOutcome>& outcomes) {
    for (const GangOutcome& outcome : outcomes) {
        if (!outcome.handed || outcome.record.advice.empty()) continue;
        std::vector<std::string> advice = outcome.record.advice;
        advice.front() = outcome.name + ": " + advice.front();
        print_advice(advice);
    }
}

int gang_run(const RunOptions& options, const std::vector<GangUnit>& units, Reporter& reporter,
             std::vector<GangOutcome>* handed, const GangStop& stop, bool plugged_slot) {
    const GangStart gang{options.gang_id, units, plugged_slot};
    std::vector<GangOutcome> outcomes;
    {
        const std::unique_ptr<GangReporter> live = reporter.gang_began(gang);
        outcomes = gang_flash(options, units, *live, stop);
    }
    const int status = *stop.now != 0 ? os_stop_exit_status(static_cast<int>(*stop.now)) : gang_exit_status(outcomes);
    reporter.gang_ended(gang, outcomes, status);
    if (!plugged_slot) print_gang_advice(outcomes);
    if (handed != nullptr) *handed = std::move(outcomes);
    return status;
}
