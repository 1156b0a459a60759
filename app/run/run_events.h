// The events of --json: one JSON object a line on standard output, in place
// of the console text, for a programme that follows the runs.
//
// Every object carries "schema" (EVENT_SCHEMA, the major version) and
// "event", its name. Within a major version fields are only ever added, so a
// reader keeps working with the events of a later version of this programme.
//
//   run_began    a run of one unit began
//   progress     the run reached a tenth of its transfer
//   run_ended    the run ended; "record" is its whole record (run_record.h)
//   gang_summary several units at once have ended: each one's outcome
//   session      a station session's counts
//
// The functions that make an event return its line without a line end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/run/reporter.h"
#include "app/run/run_id.h"
#include "app/run/unit_outcome.h"

constexpr int EVENT_SCHEMA = 1;

std::string run_began_event(const RunIdentity& run);
std::string progress_event(const RunIdentity& run, int32_t percent);

// `record` is the run's record as run_record_json wrote it; it goes into
// the event whole, as an object.
std::string run_ended_event(const RunIdentity& run, const std::string& record);

// A gang unit whose run handed no record (it could not start, crashed, was
// stopped at the gang's deadline): "record" is null and "ended" says how it
// ended.
std::string run_ended_without_record_event(const std::string& gang_id, const std::string& unit, const std::string& slot,
                                           const std::string& ended);

// The end of a gang: one entry per unit, in the gang's order, then the
// count and the gang's exit status.
std::string gang_summary_event(const std::string& gang_id, const std::vector<GangUnit>& units,
                               const std::vector<GangOutcome>& outcomes, int exit_status);

// A station session's counts so far (app/run/reporter.h); the yield is
// flashed / (flashed + failed), null before any unit.
std::string session_event(const SessionCounts& counts);

// An event line as another run of this programme wrote it (a gang's child
// hands its progress and its end to the parent so). False for a line that
// is not an object of this major schema with an event name; such a line is
// passed over.
struct ReadEvent {
    std::string name;      // "run_began", "progress", "run_ended", ...
    int32_t percent = -1;  // of a progress event: 0 to 100
    std::string record;    // of a run_ended event: the record as one line of JSON; "" when it has none
    std::string line;      // the whole event again as one line (a valid JSON object)
};
bool read_event(const std::string& line, ReadEvent* event);
