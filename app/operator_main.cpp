// The option form: parse the command line, then help, version, the adapter
// list, one flashing run or several at once (--all, several --serial). A run prints the classic banner, loads the image
// before it opens an adapter, names the adapter it opened, shows progress as
// a bar on a terminal and as lines elsewhere, prints the outcome as the
// classic form does, appends its record to the --log file, and exits with a
// status that tells the outcome (app/exit_status.h).
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/flash_one.h"
#include "app/gang.h"
#include "app/image_source.h"
#include "app/operator_console.h"
#include "app/options.h"
#include "app/run_log.h"
#include "app/standin_policy.h"
#include "platform/os_services.h"
#include "status/status_codes.h"
#include "status/trace.h"

namespace {

// Shows the adapter once it is open, and the ruler when a bar follows.
class ConsoleObserver : public FlashObserver {
public:
    explicit ConsoleObserver(bool bar) : bar_(bar) {}

    void adapter_opened(const FlashResult& so_far) override {
        std::string line = "Adapter: " + (so_far.serial.empty() ? std::string("(no serial number)") : so_far.serial);
        if (!so_far.description.empty()) line += " \"" + so_far.description + "\"";
        if (!so_far.port.empty()) line += " at " + so_far.port;
        print_line(line.c_str());
    }

    void transfer_starting() override {
        if (bar_) print_ruler();
    }

private:
    bool bar_;
};

void print_outcome(const FlashResult& result, const RunOptions& options) {
    if (result.exit_status == ExitStatus::flashed) {
        print_line("");
        print_line("Device is flashed successfully.");
        print_line("");
        return;
    }
    if (std::strcmp(result.stage, STAGE_PROGRAM_START) == 0) print_line(result.status_text.c_str());
    print_line(status_message(result.status, result.stage));
    if (result.deadline_passed && result.status == TIMEOUT_ERROR) {
        const std::string line = "The run was stopped at its deadline of " + deadline_text(options.deadline_ms) + ".";
        print_line(line.c_str());
    }
    print_advice(result.advice);
}

// Appends the run's record; false (and a message) when it cannot.
bool write_record(RunLog* log, const RunOptions& options, const FlashResult& result, const LoadedImage* image) {
    if (log == nullptr) return true;
    std::string error;
    if (log->append(run_record_json(result, image), error)) return true;
    std::fprintf(stderr, "tarvo-flash: the record of this run could not be written to '%s': %s\n",
                 options.log_path.c_str(), error.c_str());
    return false;
}

void final_prompt(const RunOptions& options) {
    if (options.batch) return;
    print_line("");
    print_line("Press ENTER to continue.");
    (void)std::getchar();
}

// What every run does before it touches an adapter: open the log, print the
// banner, load the image and judge it. Returns an exit status when the run
// ends here, or -1 with the image in `image` and the log (if any) in `log`.
int prepare_run(const RunOptions& options, RunLog& log_file, RunLog*& log, LoadedImage& image) {
    log = nullptr;
    if (!options.log_path.empty()) {
        std::string error;
        if (!log_file.open(options.log_path, error)) {
            std::fprintf(stderr, "tarvo-flash: cannot open the log '%s': %s\n", options.log_path.c_str(),
                         error.c_str());
            return exit_code(ExitStatus::log_failed);
        }
        log = &log_file;
    }

    const int32_t unit_address = options.unit_address.value_or(0);
    print_banner(unit_address);

    const ImageLoad load = load_image(options.image_path, image);
    if (load.status != VX_OK) {
        print_line(status_message(load.status, load.stage));
        if (!load.reason.empty()) {
            std::fprintf(stderr, "tarvo-flash: cannot load the image '%s': %s\n", options.image_path.c_str(),
                         load.reason.c_str());
        }
        FlashResult result;
        result.exit_status = ExitStatus::image_failed;
        result.stage = load.stage;
        result.status = load.status;
        result.unit_address = unit_address;
        const bool logged = write_record(log, options, result, nullptr);
        final_prompt(options);
        return exit_code(logged ? ExitStatus::image_failed : ExitStatus::log_failed);
    }
    const std::string version_line = "*** Update firmware to : " + image_banner_text(image) + " ***";
    print_line(version_line.c_str());

    // The stand-in image never reaches a unit by accident, whether it is
    // built in or named with --image; the executable's policy decides.
    const bool may_flash = image.from_file
                               ? image_file_may_be_flashed(image.bytes.data(), image.bytes.size(), image.name.c_str())
                               : image_may_be_flashed(image.bytes.data(), image.bytes.size());
    if (!may_flash) {
        FlashResult result;
        result.exit_status = ExitStatus::image_failed;
        result.image_refused = true;
        result.unit_address = unit_address;
        const bool logged = write_record(log, options, result, &image);
        final_prompt(options);
        return exit_code(logged ? ExitStatus::image_failed : ExitStatus::log_failed);
    }
    return -1;
}

int flash_run(const RunOptions& options) {
    // The deadline counts from the start of the run.
    const uint64_t deadline_tick = options.deadline_ms != 0 ? os_tick_ms() + options.deadline_ms : 0;

    RunLog log_file;
    RunLog* log = nullptr;
    LoadedImage image;
    const int ended = prepare_run(options, log_file, log, image);
    if (ended >= 0) return ended;

    const bool bar = isatty(fileno(stdout)) != 0;
    ConsoleObserver observer(bar);
    FlashJob job;
    job.adapter = options.adapters.empty() ? AdapterChoice{} : options.adapters.front();
    job.unit_address = options.unit_address.value_or(0);
    job.hw_reset = options.hw_reset;
    job.deadline_tick = deadline_tick;
    job.image = &image;
    job.progress = bar ? print_progress : print_progress_lines;
    job.observer = &observer;

    const FlashResult result = flash_one(job);
    print_outcome(result, options);
    const bool logged = write_record(log, options, result, &image);
    final_prompt(options);
    return exit_code(logged ? result.exit_status : ExitStatus::log_failed);
}

// Several units at once: the adapters are named before anything else is
// done; each one's run is a child process (app/gang.h), and this process
// prints the banner, the summary and the prompt.
int gang_flash_run(const RunOptions& options) {
    std::vector<std::string> serials;
    if (options.all_adapters) {
        serials = gang_adapter_serials();
        // No adapter to name: the run of one finds none, and says so as a
        // run of one does.
        if (serials.empty()) {
            RunOptions single = options;
            single.all_adapters = false;
            return flash_run(single);
        }
    } else {
        for (const AdapterChoice& choice : options.adapters) serials.push_back(choice.text);
    }

    RunLog log_file;
    RunLog* log = nullptr;
    LoadedImage image;
    const int ended = prepare_run(options, log_file, log, image);
    if (ended >= 0) return ended;

    const int status = gang_run(options, serials);
    final_prompt(options);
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
    if (options.adapters.size() == 1 && options.adapters.front().by == AdapterBy::serial) {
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
    if (!start_traces(parsed.options)) return exit_code(ExitStatus::log_failed);
    trace_begin_run(argc, argv);
    if (parsed.options.action == Action::list) return list_adapters();
    return parsed.options.gang() ? gang_flash_run(parsed.options) : flash_run(parsed.options);
}
