// The one wording of a run's outcome, made from its record, for every view:
// the summary's words ("flashed", the status message of the failed stage,
// how a run without a record ended) and the live line's shorter ones (the
// stage, the status name and the engine's text). Printable characters only:
// a text may come from an adapter or a unit.
#pragma once

#include <cstddef>
#include <string>

#include "app/run/flash_result.h"
#include "app/run/unit_outcome.h"

// What a unit's live line says of a run that did not flash it: the stage it
// failed in, the status name and the engine's status text on one line; a
// run stopped by a signal or an image refused says so.
std::string slot_failure_text(const FlashResult& record);

// The same for a unit whose run may have handed no record: then how it ended.
std::string outcome_brief(const GangOutcome& outcome);

// What the summary says of a unit's outcome: "flashed", the failed stage
// and status, how a run without a record ended.
std::string gang_result_text(const GangOutcome& outcome);

// "SIM00001  flashed  5.8 s", "bay 3  flashed  5.8 s": the unit's name
// padded to `name_width`, the result and the elapsed time in seconds.
std::string gang_summary_line(const GangOutcome& outcome, size_t name_width);

// "PASS" or "FAIL": a station's verdict on a unit.
const char* verdict_word(const GangOutcome& outcome);
