// The two ends of every run of the option form: before it touches an
// adapter (the --log file opened, the run's beginning told, the image read
// and judged) and after (the record kept and handed over, the prompt, the
// exit status). A gang's parent and a station go through the first for the
// image their units will flash.
#pragma once

#include <memory>
#include <optional>

#include "app/cli/options.h"
#include "app/image/image_source.h"
#include "app/run/flash_result.h"
#include "app/run/reporter.h"
#include "app/run/run_id.h"
#include "status/append_file.h"

// What a run holds from its start to its end.
struct RunStart {
    std::unique_ptr<AppendFile> log;  // the --log file; null without one
    LoadedImage image;                // read and judged
    std::optional<int> ended;         // the exit status when the run ended before any adapter, its record kept
};

// What the run's events and record say of it: a new run id, the gang and
// slot its parent gave, and the unit's name as the parent's summary has it.
RunIdentity run_identity_of(const RunOptions& options);

// Opens the --log file, tells `reporter` the run began (`own_run`: this
// process flashes the unit itself), reads the image and judges it (its
// hash, the stand-in policy). A run that ends there has its exit status in
// `ended`.
RunStart prepare_run(const RunOptions& options, const RunIdentity& run, bool own_run, Reporter& reporter);

// The end of a run: its record kept (the --log file, the file a gang's
// parent named) and told to `reporter`, its advice when `advise`, the prompt
// unless a signal stopped it. Returns the exit status.
int end_run(RunStart& start, const RunOptions& options, const RunIdentity& run, const FlashResult& result,
            Reporter& reporter, bool advise);
