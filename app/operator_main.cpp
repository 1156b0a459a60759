// The option form: parse the command line, then help, version, the adapter
// list, one flashing run or several at once (--all, several --serial). A run
// prints the classic banner, loads the image before it opens an adapter,
// names the adapter it opened, shows progress as a bar on a terminal and as
// lines elsewhere, prints the outcome, appends its record to the --log file,
// and exits with a status computed from the record (app/exit_status.h).
// With --json the console text gives way to the run's events (app/run_events.h).
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/adapter_wait.h"
#include "app/adapters.h"
#include "app/console.h"
#include "app/flash_result.h"
#include "app/gang.h"
#include "app/image_source.h"
#include "app/job_file.h"
#include "app/operator_console.h"
#include "app/options.h"
#include "app/run_console.h"
#include "app/run_events.h"
#include "app/run_id.h"
#include "app/run_record.h"
#include "app/slot_map.h"
#include "app/standin_policy.h"
#include "app/station.h"
#include "platform/os_services.h"
#include "platform/os_signals.h"
#include "status/append_file.h"
#include "status/status_codes.h"
#include "status/trace.h"

namespace {

// Appends the run's record to the --log file (one JSON object a line), and
// hands it to a gang's parent; false (and a message) when the log cannot
// take it. Records are only ever added to: see run_record.h.
bool write_record(AppendFile& log, const RunOptions& options, const RunIdentity& run, FlashResult result) {
    // What ties the record to its run, gang, slot and board.
    result.run_id = run.run_id;
    result.gang_id = options.gang_id;
    result.session_id = options.session_id;
    result.slot = options.slot_name;
    result.tags = options.tags;
    const std::string record = run_record_json(result);
    if (!options.record_path.empty()) {
        std::ofstream handed(options.record_path, std::ios::binary | std::ios::trunc);
        handed << record << '\n';
    }
    if (options.json) emit_event(run_ended_event(run, record));
    if (!log.is_open()) return true;
    // One line in one write: records of runs that share the file never
    // interleave, and the record is on the disk before the exit status.
    const std::string line = record + "\n";
    std::string error;
    if (log.append_line_durably(line.data(), line.size(), error)) return true;
    std::fprintf(stderr, "tarvo-flash: the record of this run could not be written to '%s': %s\n",
                 options.log_path.c_str(), error.c_str());
    return false;
}

void final_prompt(const RunOptions& options) {
    // A reader of the events presses no Enter.
    if (options.batch || options.json) return;
    print_line("");
    print_line("Press ENTER to continue.");
    (void)std::getchar();
}

// The end of a run: its record written, the prompt, the exit status.
int end_run(AppendFile& log, const RunOptions& options, const RunIdentity& run, const FlashResult& result) {
    const bool logged = write_record(log, options, run, result);
    // A run stopped by a signal asks for nothing more.
    if (result.stopped != StopCause::signal) final_prompt(options);
    return logged ? exit_status_of(result) : exit_code(ExitStatus::log_failed);
}

// What every run does before it touches an adapter: open the log, print the
// banner, load the image and judge it. A release file is loaded into an
// engine made for it here, which the run then uses; the built-in image needs
// none. Returns an exit status when the run ends here, or -1 with the image
// in `image`. A run of one unit tells that it began (`began`); a gang's
// parent does not, its children do.
}  // namespace

int prepare_run(const RunOptions& options, const RunIdentity& run, bool began, AppendFile& log,
                std::unique_ptr<TProgramming>& engine, LoadedImage& image) {
    if (!options.log_path.empty()) {
        std::string error;
        if (!log.open(options.log_path, error)) {
            std::fprintf(stderr, "tarvo-flash: cannot open the log '%s': %s\n", options.log_path.c_str(),
                         error.c_str());
            return exit_code(ExitStatus::log_failed);
        }
    }

    const int32_t unit_address = options.unit_address.value_or(0);
    if (options.json) {
        if (began) emit_event(run_began_event(run));
    } else {
        print_banner(unit_address);
    }

    if (!options.image_path.empty()) engine = std::make_unique<TProgramming>(options.hw_reset ? 1 : 0);
    const ImageLoad load = load_image(options.image_path, engine.get(), image);
    if (load.status != VX_OK) {
        if (!options.json) print_line(status_message(load.status, load.stage));
        if (!load.reason.empty()) {
            std::fprintf(stderr, "tarvo-flash: cannot load the image '%s': %s\n", options.image_path.c_str(),
                         load.reason.c_str());
        }
        return end_run(log, options, run, image_failure(unit_address, nullptr, load.status, load.stage, false));
    }
    ConsoleStyle style;
    if (!options.json) print_version_line(image.facts, style);

    // An image locked by its hash: any other is refused before an adapter.
    if (!options.expect_sha256.empty() && image.facts.sha256 != options.expect_sha256) {
        FlashResult refused = image_failure(unit_address, &image, 0, "", true);
        refused.advice = {"refused: the image '" + image.facts.name +
                              "' is not the one expected; no adapter was "
                              "opened and nothing was sent.",
                          "  SHA-256 of the image: " + image.facts.sha256,
                          "  SHA-256 expected:     " + options.expect_sha256};
        print_advice(refused.advice);
        return end_run(log, options, run, refused);
    }

    // The stand-in image never reaches a unit by accident, whether it is
    // built in or named with --image; the executable's policy decides.
    if (!image_may_be_flashed(image)) {
        return end_run(log, options, run, image_failure(unit_address, &image, 0, "", true));
    }
    return -1;
}

RunIdentity run_identity_of(const RunOptions& options) {
    RunIdentity run;
    run.run_id = new_run_id();
    run.gang_id = options.gang_id;
    run.slot = options.slot_name;
    if (!options.slot_name.empty()) {
        run.unit = options.slot_name;
    } else if (!options.gang_id.empty() && options.adapters.size() == 1) {
        run.unit = options.adapters.front().text;
    }
    run.address = options.unit_address.value_or(0);
    return run;
}

namespace {

int flash_run(const RunOptions& options) {
    // The deadline counts from the start of the run (after any wait for the adapter).
    uint64_t deadline_tick = options.deadline_ms != 0 ? os_tick_ms() + options.deadline_ms : 0;
    const RunIdentity run = run_identity_of(options);

    AppendFile log;
    // The engine closes the adapter when it goes, before the prompt.
    std::unique_ptr<TProgramming> engine;
    LoadedImage image;
    const int ended = prepare_run(options, run, true, log, engine, image);
    if (ended >= 0) return ended;
    if (!engine) engine = std::make_unique<TProgramming>(options.hw_reset ? 1 : 0);
    if (options.wait) {
        wait_for_chosen_adapters(options);
        if (options.deadline_ms != 0) deadline_tick = os_tick_ms() + options.deadline_ms;
    }

    ConsoleStyle style;
    style.bar = isatty(fileno(stdout)) != 0;
    style.deadline_ms = options.deadline_ms;
    // A gang's child hands its advice over with its record.
    style.advice = options.record_path.empty();
    ConsoleObserver observer(style);
    if (options.json) json_progress_begin(run);
    FlashJob job;
    job.adapter = options.adapters.empty() ? AdapterChoice{} : options.adapters.front();
    job.unit_address = options.unit_address.value_or(0);
    job.deadline_tick = deadline_tick;
    job.image = &image;
    job.progress = options.json ? print_json_progress : style.bar ? print_progress : print_progress_lines;
    job.observer = options.json ? nullptr : &observer;

    const FlashResult result = run_flash(*engine, job);
    engine.reset();
    if (!options.json) {
        print_outcome(result, style);
    } else if (style.advice) {
        print_advice(result.advice);
    }
    return end_run(log, options, run, result);
}

// Several units at once: the adapters are named before anything else is
// done; each one's run is a child process (app/gang.h), and this process
// prints the banner, the summary and the prompt.
int gang_flash_run(const RunOptions& given) {
    RunOptions options = given;
    // The id the records of this gang's units share.
    options.gang_id = new_run_id();
    wait_for_chosen_adapters(options);
    std::vector<GangUnit> units;
    if (!options.slots_path.empty()) {
        // Every slot of the map names one adapter, and no two the same one,
        // before anything is done.
        const SlotMapRead map = read_slot_map(options.slots_path);
        if (!map.ok) {
            print_advice({map.error});
            return exit_code(ExitStatus::usage);
        }
        std::vector<SlotCandidate> candidates;
        for (const ListedAdapter& adapter : listed_adapters()) {
            candidates.push_back(SlotCandidate{adapter.index, adapter.serial, adapter.location});
        }
        const SlotResolution slots = resolve_slots(map.slots, candidates, "slot map '" + options.slots_path + "'");
        if (!slots.ok) {
            print_advice({slots.error});
            return exit_code(ExitStatus::no_adapter);
        }
        for (const SlotResolution::Slot& slot : slots.slots)
            units.push_back(GangUnit{slot.name, slot.adapter, slot.name, {}});
    } else if (options.all_adapters) {
        const std::vector<std::string> serials = gang_adapter_serials();
        // No adapter to name: the run of one finds none, and says so as a
        // run of one does.
        if (serials.empty()) {
            RunOptions single = given;
            single.all_adapters = false;
            single.wait = false;  // waited for above
            return flash_run(single);
        }
        for (const std::string& serial : serials) {
            units.push_back(GangUnit{serial, AdapterChoice{AdapterBy::serial, serial, -1}, "", {}});
        }
    } else {
        for (const AdapterChoice& choice : options.adapters) units.push_back(GangUnit{choice.text, choice, "", {}});
    }

    // Each child appends its own record; this process only one of an image
    // that ends the gang before any child.
    AppendFile log;
    std::unique_ptr<TProgramming> engine;
    LoadedImage image;
    const int ended = prepare_run(options, run_identity_of(options), false, log, engine, image);
    if (ended >= 0) return ended;

    const int status = gang_run(options, units);
    if (os_stop_signal() == 0) final_prompt(options);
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

    os_stop_signals_catch();
    const int status = options.station  ? station_run(options)
                       : options.gang() ? gang_flash_run(options)
                                        : flash_run(options);
    os_stop_signals_default();
    return status;
}
