// Flashing through several adapters at once: the record of each run and its
// summary line.
#include "app/gang/gang.h"

#include <algorithm>
#include <cstdio>

#include "app/run/adapters.h"
#include "app/run/run_record.h"
#include "platform/os_signals.h"
#include "status/status_codes.h"

namespace {

// What a summary line says of a run that did not flash its unit.
std::string failure_text(const FlashResult& r) {
    if (r.stopped == StopCause::signal) {
        std::string text = std::string("interrupted by ") + os_signal_name(r.stop_signal);
        if (r.stage_reached == RunStage::transfer) {
            text += " at block " + std::to_string(r.blocks_sent) + " of " + std::to_string(r.block_count);
        }
        return text;
    }
    if (r.image_refused) return "image refused";
    return status_message(r.status, r.stage.c_str());
}

}  // namespace

GangOutcome gang_outcome(const std::string& name, const OsChildRun& run, const std::string& record_text) {
    GangOutcome outcome;
    outcome.name = name;
    outcome.elapsed_ms = run.elapsed_ms;
    if (!run.started) {
        outcome.ended = "not started: " + run.start_error;
    } else if (run.stopped_at_deadline) {
        outcome.ended = "stopped at the deadline";
    } else if (!record_text.empty() && run_record_from_json(record_text, outcome.record)) {
        outcome.handed = true;
    } else if (run.signal != 0) {
        outcome.ended = "ended by signal " + std::to_string(run.signal);
    } else {
        outcome.ended = "no outcome (exit status " + std::to_string(run.exit_code) + ")";
    }
    return outcome;
}

std::string gang_result_text(const GangOutcome& outcome) {
    std::string result;
    if (!outcome.handed) {
        result = outcome.ended;
    } else if (outcome.record.flashed()) {
        result = "flashed";
    } else {
        result = failure_text(outcome.record);
    }
    // The text may come from an adapter: printable characters only.
    for (char& c : result) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return result;
}

std::string gang_summary_line(const GangOutcome& outcome, size_t name_width) {
    std::string line = outcome.name;
    if (line.size() < name_width) line.append(name_width - line.size(), ' ');
    const std::string result = gang_result_text(outcome);
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", static_cast<double>(outcome.elapsed_ms) / 1000.0);
    return line + "  " + result + "  " + elapsed;
}

std::vector<std::string> gang_adapter_serials() {
    std::vector<std::string> serials;
    for (const ListedAdapter& adapter : listed_adapters()) {
        if (adapter.serial.empty()) continue;
        if (std::find(serials.begin(), serials.end(), adapter.serial) != serials.end()) continue;
        serials.push_back(adapter.serial);
    }
    return serials;
}

RunOptions gang_child_options(const RunOptions& options, const GangUnit& unit, const std::string& record_path) {
    RunOptions child = options;
    child.action = Action::flash;
    child.adapters = {unit.adapter};
    child.all_adapters = false;
    child.slots_path.clear();
    child.slot_name = unit.slot;
    // A job file has been read into the options already.
    child.job_path.clear();
    child.batch = true;
    // The child reports its progress and its end to the parent as events
    // on its standard output (app/run/run_events.h), never as console text.
    child.json = true;
    child.unit_address = options.unit_address.value_or(0);
    child.record_path = record_path;
    // The parent waited for the adapters and runs the station.
    child.wait = false;
    child.wait_ms = 0;
    child.station = false;
    child.station_plug = false;
    for (const RecordTag& tag : unit.tags) {
        std::erase_if(child.tags, [&](const RecordTag& given) { return given.key == tag.key; });
        child.tags.push_back(tag);
    }
    return child;
}

int gang_exit_status(const std::vector<GangOutcome>& outcomes) {
    for (const GangOutcome& outcome : outcomes) {
        if (outcome.flashed()) continue;
        return outcome.handed ? exit_status_of(outcome.record) : exit_code(ExitStatus::unit_failed);
    }
    return 0;
}
