// The option form: parse the command line, then help, version, the adapter
// list, one flashing run or several at once (--all, several --serial). A run
// prints the classic banner, reads the image before it opens an adapter,
// names the adapter it opened, shows progress as a bar on a terminal and as
// lines elsewhere, prints the outcome, appends its record to the --log file,
// and exits with a status computed from the record (app/run/exit_status.h).
// With --json the console text gives way to the run's events (app/run/run_events.h).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/job_file.h"
#include "app/cli/options.h"
#include "app/cli/usage.h"
#include "app/console.h"
#include "app/gang/gang.h"
#include "app/gang/slot_map.h"
#include "app/run/adapter_snapshot.h"
#include "app/run/exit_status.h"
#include "app/run/flash_result.h"
#include "app/run/reporter.h"
#include "app/run/run_advice.h"
#include "app/run/run_id.h"
#include "app/run/run_start.h"
#include "app/station/adapter_wait.h"
#include "app/station/served_events.h"
#include "app/station/station.h"
#include "app/views/reporters.h"
#include "platform/os_services.h"
#include "platform/os_signals.h"
#include "status/trace.h"

namespace {

int flash_run(const RunOptions& options, Reporter& reporter) {
    // The deadline counts from the start of the run (after any wait for the adapter).
    uint64_t deadline_tick = options.deadline_ms != 0 ? os_tick_ms() + options.deadline_ms : 0;
    const RunIdentity run = run_identity_of(options);

    RunStart start = prepare_run(options, run, true, reporter);
    if (start.ended) return *start.ended;
    // The engine closes the adapter when it goes, before the prompt.
    auto engine = std::make_unique<TProgramming>(options.hw_reset ? 1 : 0);
    FlashJob job;
    job.adapter = options.adapters.empty() ? AdapterChoice{} : options.adapters.front();
    // The run's one look at the adapters, after any wait for them.
    const AdapterSnapshot adapters = wait_for_chosen_adapters(options, reporter, adapters_meant_by(job.adapter));
    if (options.wait && options.deadline_ms != 0) deadline_tick = os_tick_ms() + options.deadline_ms;
    job.adapters = &adapters;
    job.unit_address = options.unit_address.value_or(0);
    job.deadline_tick = deadline_tick;
    job.image = &start.image;
    job.reporter = &reporter;

    const FlashResult result = run_flash(*engine, job);
    engine.reset();
    // A gang's child hands its advice over with its record.
    return end_run(start, options, run, result, reporter, options.record_path.empty());
}

// Several units at once: the adapters are named before anything else is
// done; each one's run is a child process (app/gang/gang.h), and this
// process tells the run's beginning, the gang and the prompt; with --serve
// the station's page follows the gang, read-only.
int gang_flash_run(const RunOptions& given, Reporter& reporter, ServedEvents& served) {
    RunOptions options = given;
    // The id the records of this gang's units share.
    options.gang_id = new_run_id();
    // The gang's one look at the adapters; each unit's run looks at its own.
    const AdapterSnapshot adapters = wait_for_chosen_adapters(options, reporter, adapters_to_tell(options.adapters));
    std::vector<SlotLine> map;
    if (!options.slots_path.empty()) {
        const SlotMapRead read = read_slot_map(options.slots_path);
        if (!read.ok) {
            print_advice({read.error});
            return exit_code(ExitStatus::usage);
        }
        map = read.slots;
    }
    std::string error;
    const std::vector<GangUnit> units = gang_units(options, map, adapters, &error);
    if (!error.empty()) {
        print_advice({error});
        return exit_code(ExitStatus::no_adapter);
    }
    // --all without an adapter to name: the run of one finds none, and says
    // so as a run of one does.
    if (units.empty()) {
        RunOptions single = given;
        single.all_adapters = false;
        single.wait = false;  // waited for above
        return flash_run(single, reporter);
    }

    // Each child keeps its own record; this process only one of an image
    // that ends the gang before any child.
    const RunStart start = prepare_run(options, run_identity_of(options), false, reporter);
    if (start.ended) return *start.ended;

    // --serve: the page follows the gang, read-only.
    std::vector<ViewSlot> slots;
    for (const GangUnit& unit : units) slots.push_back(ViewSlot{unit.name, unit.adapter.text});
    if (!served.start(options, "gang", slots, ServeControls{}, reporter)) return exit_code(ExitStatus::usage);
    const int status = gang_run(options, units, reporter);
    served.finish();
    if (os_stop_signal() == 0) reporter.run_over();
    return status;
}

// Traces as the command line asks; false (and a message) when the trace
// file cannot be opened.
bool start_traces(const RunOptions& options) {
    if (options.trace_level == 0) return true;
    if (!options.trace_path.empty()) {
        std::string error;
        if (!trace_set_file(options.trace_path.c_str(), &error)) {
            std::fprintf(stderr, "tarvo-flash: cannot open the trace file '%s': %s\n", options.trace_path.c_str(),
                         error.c_str());
            return false;
        }
    }
    // A run through an adapter named by its serial number marks its lines
    // with it, so the runs of a gang can be told apart in one destination.
    // A slot's run marks them with its slot's name, a run by place with it.
    if (!options.slot_name.empty()) {
        trace_set_tag(options.slot_name.c_str());
    } else if (options.adapters.size() == 1 && (options.adapters.front().by == AdapterBy::serial ||
                                                options.adapters.front().by == AdapterBy::location)) {
        trace_set_tag(options.adapters.front().text.c_str());
    }
    trace_set_level(options.trace_level);
    return true;
}

}  // namespace

int option_main(int argc, const char* const argv[]) {
    const ParsedCommandLine parsed = parse_command_line(argc, argv);
    if (!parsed.ok) {
        print_usage_error(parsed.error);
        return exit_code(ExitStatus::usage);
    }
    switch (parsed.options.action) {
        case Action::help: print_help(); return 0;
        case Action::version: print_version(); return 0;
        case Action::list:
        case Action::flash: break;
    }
    RunOptions options = parsed.options;
    if (!options.job_path.empty()) {
        const std::string refused = apply_job_file(options);
        if (!refused.empty()) {
            print_usage_error(refused);
            return exit_code(ExitStatus::usage);
        }
    }
    if (!start_traces(options)) return exit_code(ExitStatus::log_failed);
    trace_begin_run(argc, argv);
    if (options.action == Action::list) return list_adapters();

    // The one place the view is chosen; everything after reports through
    // it. With --serve the page takes the same events (it starts once the
    // station or the gang knows its slots).
    ServedEvents served;
    const std::unique_ptr<Reporter> reporter =
        make_reporter(Form::options, options, [&served](const std::string& line) { served.publish(line); });
    os_stop_signals_catch();
    const int status = options.station  ? station_run(options, *reporter, served)
                       : options.gang() ? gang_flash_run(options, *reporter, served)
                                        : flash_run(options, *reporter);
    os_stop_signals_default();
    return status;
}
