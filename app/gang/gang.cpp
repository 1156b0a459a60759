// Flashing through several adapters at once: the record of each run, the
// options of each child run and the gang's exit status.
#include "app/gang/gang.h"

#include <algorithm>

#include "app/run/run_record.h"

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

std::vector<GangUnit> gang_units(const RunOptions& options, const std::vector<SlotLine>& map,
                                 const AdapterSnapshot& listed, std::string* error) {
    std::vector<GangUnit> units;
    if (!map.empty()) {
        // Every slot of the map names one adapter, and no two the same one.
        const SlotResolution slots = resolve_slots(map, listed, "slot map '" + options.slots_path + "'");
        if (!slots.ok) {
            *error = slots.error;
            return {};
        }
        for (const SlotResolution::Slot& slot : slots.slots) {
            units.push_back(GangUnit{slot.name, slot.adapter, slot.name, {}});
        }
    } else if (options.all_adapters) {
        for (const ListedAdapter& adapter : listed.adapters) {
            if (adapter.serial.empty()) continue;
            const auto same = [&](const GangUnit& unit) { return unit.name == adapter.serial; };
            if (std::find_if(units.begin(), units.end(), same) != units.end()) continue;
            units.push_back(GangUnit{adapter.serial, AdapterChoice{AdapterBy::serial, adapter.serial, -1}, "", {}});
        }
    } else {
        for (const AdapterChoice& choice : options.adapters) units.push_back(GangUnit{choice.text, choice, "", {}});
    }
    return units;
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
    // Only the parent serves the page.
    child.serve = false;
    child.serve_address.clear();
    child.serve_token_path.clear();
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
