// Before and after the adapter: the log, the image and its judgement, the
// record.
#include "app/run/run_start.h"

#include <cstdio>
#include <fstream>
#include <utility>

#include "app/image/standin_policy.h"
#include "app/run/exit_status.h"
#include "app/run/run_advice.h"
#include "app/run/run_record.h"
#include "status/status_codes.h"

namespace {

// Keeps the run's record: into the --log file (one JSON object a line), and
// for a gang's parent; false (and a message) when the log cannot take it.
// Records are only ever added to: see run_record.h.
bool keep_record(RunStart& start, const RunOptions& options, const RunIdentity& run, FlashResult result,
                 Reporter& reporter, bool advise) {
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
    reporter.run_ended(run, result, record);
    if (advise) print_advice(result.advice);
    if (!start.log) return true;
    // One line in one write: records of runs that share the file never
    // interleave, and the record is on the disk before the exit status.
    const std::string line = record + "\n";
    std::string error;
    if (start.log->append_line_durably(line.data(), line.size(), error)) return true;
    std::fprintf(stderr, "tarvo-flash: the record of this run could not be written to '%s': %s\n",
                 options.log_path.c_str(), error.c_str());
    return false;
}

}  // namespace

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

int end_run(RunStart& start, const RunOptions& options, const RunIdentity& run, const FlashResult& result,
            Reporter& reporter, bool advise) {
    const bool logged = keep_record(start, options, run, result, reporter, advise);
    // A run stopped by a signal asks for nothing more.
    if (result.stopped != StopCause::signal) reporter.run_over();
    return logged ? exit_status_of(result) : exit_code(ExitStatus::log_failed);
}

RunStart prepare_run(const RunOptions& options, const RunIdentity& run, bool own_run, Reporter& reporter) {
    RunStart start;
    if (!options.log_path.empty()) {
        start.log = std::make_unique<AppendFile>();
        std::string error;
        if (!start.log->open(options.log_path, error)) {
            std::fprintf(stderr, "tarvo-flash: cannot open the log '%s': %s\n", options.log_path.c_str(),
                         error.c_str());
            start.log.reset();
            start.ended = exit_code(ExitStatus::log_failed);
            return start;
        }
    }

    const int32_t unit_address = options.unit_address.value_or(0);
    reporter.run_began(run, own_run);
    ImageLoad load = load_image(options.image_path);
    if (load.status != VX_OK) {
        reporter.image_failed(load.status, load.stage);
        if (!load.reason.empty()) {
            std::fprintf(stderr, "tarvo-flash: cannot load the image '%s': %s\n", options.image_path.c_str(),
                         load.reason.c_str());
        }
        start.ended = end_run(start, options, run, image_failure(unit_address, nullptr, load.status, load.stage, false),
                              reporter, false);
        return start;
    }
    start.image = std::move(load.image);
    const LoadedImage& image = start.image;
    reporter.image_ready(image.facts);

    // An image locked by its hash: any other is refused before an adapter.
    if (!options.expect_sha256.empty() && image.facts.sha256 != options.expect_sha256) {
        FlashResult refused = image_failure(unit_address, &image, 0, "", true);
        refused.advice = {"refused: the image '" + image.facts.name +
                              "' is not the one expected; no adapter was "
                              "opened and nothing was sent.",
                          "  SHA-256 of the image: " + image.facts.sha256,
                          "  SHA-256 expected:     " + options.expect_sha256};
        print_advice(refused.advice);
        start.ended = end_run(start, options, run, refused, reporter, false);
        return start;
    }

    // The stand-in image never reaches a unit by accident, whether it is
    // built in or named with --image; the executable's policy decides.
    if (!image_may_be_flashed(image)) {
        start.ended = end_run(start, options, run, image_failure(unit_address, &image, 0, "", true), reporter, false);
    }
    return start;
}
