// The two ends of every run of the option form: before it touches an
// adapter (the --log file opened, the run's beginning told, the image loaded
// and judged) and after (the record kept and handed over, the prompt, the
// exit status). A gang's parent and a station go through the first for the
// image their units will flash.
#pragma once

#include <memory>

#include "app/cli/options.h"
#include "app/image/image_source.h"
#include "app/run/flash_result.h"
#include "app/run/reporter.h"
#include "app/run/run_id.h"
#include "status/append_file.h"

// What a run holds from its start to its end.
struct RunStart {
    AppendFile log;                        // the --log file; closed without one
    std::unique_ptr<TProgramming> engine;  // the engine that loaded a release file; null for the built-in image
    LoadedImage image;                     // loaded and judged
};

// What the run's events and record say of it: a new run id, the gang and
// slot its parent gave, and the unit's name as the parent's summary has it.
RunIdentity run_identity_of(const RunOptions& options);

// Opens the --log file, tells `reporter` the run began (`own_run`: this
// process flashes the unit itself), loads the image and judges it (its
// hash, the stand-in policy). Returns the exit status when the run ends
// there (its record kept), or -1 with the image in `start`.
int prepare_run(const RunOptions& options, const RunIdentity& run, bool own_run, Reporter& reporter, RunStart& start);

// The end of a run: its record kept (the --log file, the file a gang's
// parent named) and told to `reporter`, its advice when `advise`, the prompt
// unless a signal stopped it. Returns the exit status.
int end_run(RunStart& start, const RunOptions& options, const RunIdentity& run, const FlashResult& result,
            Reporter& reporter, bool advise);
