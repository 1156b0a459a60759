// A gang run on the console: the adapters named, their runs all at once as
// child processes, each unit's live line as its child reports, a summary
// line per adapter from the records they hand back.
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
#include "app/gang/gang.h"
#include "app/run/run_events.h"
#include "app/run/run_record.h"
#include "app/views/gang_display.h"
#include "platform/os_signals.h"
#include "platform/os_standard_streams.h"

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

// A child's events, read line by line as its output comes: its progress
// and its end shown on the display the moment they come, and, with --json,
// passed on whole.
class ChildEvents : public OsChildListener {
public:
    ChildEvents(GangDisplay& display, bool forward, size_t children, const GangStop& stop)
        : display_(display),
          forward_(forward),
          stop_(stop),
          pending_(children),
          skipping_(children, false),
          ended_(children, false) {}

    void output(size_t child, const char* data, size_t size) override {
        if (child >= pending_.size()) return;
        for (size_t k = 0; k < size; ++k) {
            const char c = data[k];
            if (c == '\n') {
                if (!skipping_[child]) take(child, pending_[child]);
                pending_[child].clear();
                skipping_[child] = false;
            } else if (!skipping_[child]) {
                // A line longer than any event is not one: passed over.
                if (pending_[child].size() >= MAX_EVENT_LINE) {
                    pending_[child].clear();
                    skipping_[child] = true;
                } else {
                    pending_[child] += c;
                }
            }
        }
    }

    // A stop signal that lets the runs go on is told once, as it comes.
    void tick() override {
        if (noticed_ || stop_.notice.empty() || os_stop_signal() == 0 || *stop_.now != 0) return;
        noticed_ = true;
        if (forward_) {
            std::fprintf(stderr, "%s\n", stop_.notice.c_str());
        } else {
            display_.note(stop_.notice);
        }
    }

    // Whether child k has told its run's end.
    bool ended(size_t child) const { return child < ended_.size() && ended_[child]; }

private:
    static constexpr size_t MAX_EVENT_LINE = 1u << 20;

    void take(size_t child, const std::string& line) {
        ReadEvent event;
        if (!read_event(line, &event)) return;
        if (event.name == "progress" && event.percent >= 0) {
            display_.progress(child, event.percent);
        } else if (event.name == "run_ended") {
            // An end without a record it can read is left to the end of the
            // gang, which tells how the child ended.
            FlashResult record;
            if (ended_[child] || event.record.empty() || !run_record_from_json(event.record, record)) return;
            ended_[child] = true;
            if (record.flashed()) {
                display_.passed(child);
            } else {
                display_.failed(child, slot_failure_text(record));
            }
        } else if (event.name != "run_began") {
            return;  // a child tells of its own run only
        }
        if (forward_) emit_event(event.line);
    }

    GangDisplay& display_;
    bool forward_;
    const GangStop& stop_;
    bool noticed_ = false;
    std::vector<std::string> pending_;
    std::vector<bool> skipping_;
    std::vector<bool> ended_;
};

void write_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

GangDisplay::Mode gang_display_mode(const RunOptions& options) {
    if (options.json) return GangDisplay::Mode::silent;
    if (os_stdout_is_terminal() && os_stdout_takes_cursor_movement()) return GangDisplay::Mode::redrawn;
    return GangDisplay::Mode::lines;
}

std::vector<SlotState> gang_slots(const std::vector<GangUnit>& units) {
    std::vector<SlotState> slots;
    for (const GangUnit& unit : units) {
        SlotState slot;
        slot.name = unit.name;
        if (unit.adapter.text != unit.name) slot.adapter = unit.adapter.text;
        slots.push_back(slot);
    }
    return slots;
}

int gang_status(const std::vector<GangOutcome>& outcomes, const GangStop& stop) {
    return *stop.now != 0 ? os_stop_exit_status(static_cast<int>(*stop.now)) : gang_exit_status(outcomes);
}

void print_gang_advice(const std::vector<GangOutcome>& outcomes) {
    for (const GangOutcome& outcome : outcomes) {
        if (!outcome.handed || outcome.record.advice.empty()) continue;
        std::vector<std::string> advice = outcome.record.advice;
        advice.front() = outcome.name + ": " + advice.front();
        print_advice(advice);
    }
}

std::vector<GangOutcome> gang_flash(const RunOptions& options, const std::vector<GangUnit>& units, GangDisplay& display,
                                    const GangStop& stop) {
    ChildEvents events(display, options.json, units.size(), stop);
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
        // at the deadline) ends on the display and in the events now.
        if (events.ended(k)) continue;
        const GangOutcome& outcome = outcomes.back();
        if (outcome.flashed()) {
            display.passed(k);
        } else {
            display.failed(k, outcome.handed ? slot_failure_text(outcome.record) : gang_result_text(outcome));
        }
        if (options.json) {
            emit_event(
                outcome.handed
                    ? run_ended_event(RunIdentity{outcome.record.run_id, options.gang_id, units[k].name, units[k].slot,
                                                  outcome.record.unit_address},
                                      run_record_json(outcome.record))
                    : run_ended_without_record_event(options.gang_id, units[k].name, units[k].slot, outcome.ended));
        }
    }
    return outcomes;
}

int gang_run(const RunOptions& options, const std::vector<GangUnit>& units, std::vector<GangOutcome>* handed,
             const GangStop& stop) {
    std::string names;
    for (const GangUnit& unit : units) names += (names.empty() ? "" : ", ") + unit.name;
    const std::string intro = "Flashing " + std::to_string(units.size()) + " unit" + (units.size() == 1 ? "" : "s") +
                              " at once, through " + names + ".";
    if (!options.json) print_line(intro.c_str());

    const int columns = os_stdout_columns();
    GangDisplay display(gang_display_mode(options), gang_slots(units), columns > 0 ? static_cast<size_t>(columns) : 0,
                        write_out);
    display.begin();
    std::vector<GangOutcome> outcomes = gang_flash(options, units, display, stop);

    const int status = gang_status(outcomes, stop);
    if (options.json) {
        emit_event(gang_summary_event(options.gang_id, units, outcomes, status));
        print_gang_advice(outcomes);
        if (handed != nullptr) *handed = std::move(outcomes);
        return status;
    }
    size_t width = 0;
    size_t flashed = 0;
    for (size_t k = 0; k < units.size(); ++k) {
        width = std::max(width, units[k].name.size());
        if (outcomes[k].flashed()) ++flashed;
    }
    print_line("");
    for (const GangOutcome& outcome : outcomes) print_line(gang_summary_line(outcome, width).c_str());
    print_line("");
    const std::string count = std::to_string(flashed) + " of " + std::to_string(units.size()) + " unit" +
                              (units.size() == 1 ? "" : "s") + " flashed.";
    print_line(count.c_str());
    print_gang_advice(outcomes);
    if (handed != nullptr) *handed = std::move(outcomes);
    return status;
}
