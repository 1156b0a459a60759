// How a run, a gang and a station tell what happens: one interface of
// events, and nothing else. The run, the gang and the station call it; the
// views implement it (app/views/): the classic console, the option form's
// console (a bar of '#' on a terminal, a line per tenth elsewhere, a gang's
// live lines, the station's verdicts in large letters) and the --json
// events. Which one a process uses is decided once, from its form and its
// options (make_reporter, app/views/reporters.h); nothing else asks.
//
// A new view is one more implementation. Every event has a default that
// does nothing, so a view overrides what it shows. Events of one run come
// in this order:
//
//   run_began  image_ready | image_failed  [adapter_opened  transfer_starting
//   progress...]  run_ended  run_over
//
// A gang's parent and a station tell run_began and the image of the whole
// session, then their gangs: gang_began hands out a GangReporter for the
// units of that gang, gang_ended its summary. A station adds its session
// around them. Events may come from several threads at once (a station
// that flashes each slot the moment its unit is plugged in runs a gang per
// slot on a thread of its own): an implementation keeps its output whole.
// Nothing here writes to standard error: what the operator can do about an
// outcome (its advice) goes there the same whatever the view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/run/flash_result.h"
#include "app/run/run_id.h"
#include "app/run/unit_outcome.h"

// A station session's counts so far: its cycles, the units flashed and
// those that failed.
struct SessionCounts {
    std::string session_id;  // the id the records of the session share
    uint64_t cycles = 0;
    uint64_t flashed = 0;
    uint64_t failed = 0;
    bool ended = false;  // the session's last counts

    uint64_t units() const { return flashed + failed; }
};

// The units of one gang, live, as their runs report. Made by
// Reporter::gang_began for that gang alone; `k` is the unit's place in the
// gang's list.
class GangReporter {
public:
    virtual ~GangReporter() = default;
    // Unit k's run reported `percent` (0 to 100) of its transfer.
    virtual void unit_progress(size_t /*k*/, int32_t /*percent*/) {}
    // An event as unit k's own run wrote it (run_began, progress, run_ended:
    // one line of JSON, app/run/run_events.h), for a view that passes the
    // runs' own events on. It comes after the event's unit_progress or
    // unit_ended.
    virtual void unit_event(size_t /*k*/, const std::string& /*line*/) {}
    // Unit k's run ended: its outcome, with the record its run handed over
    // when there is one. `told_by_run`: the run told its end itself (its
    // run_ended event follows); otherwise the gang tells it now, from how
    // the run ended (it could not start, crashed, was stopped).
    virtual void unit_ended(size_t /*k*/, const GangOutcome& /*outcome*/, bool /*told_by_run*/) {}
    // A line for the operator while the units run ("Ctrl-C: ...").
    virtual void note(const std::string& /*text*/) {}
};

// What a gang is, as it begins.
struct GangStart {
    std::string gang_id;
    std::vector<GangUnit> units;
    // A station's slot flashed the moment its unit was plugged in: several
    // such gangs of one run at once, so none draws a block of its own, and
    // none is introduced or summed up on its own (the station's cycle is).
    bool plugged_slot = false;
};

class Reporter {
public:
    virtual ~Reporter() = default;

    // ---- a run, and what comes before any run of a gang or a station ------------
    // The run began, before its image. `own_run`: this process flashes the
    // unit itself (a gang's parent and a station do not: their units' runs
    // tell their own beginnings).
    virtual void run_began(const RunIdentity& /*run*/, bool /*own_run*/) {}
    // The image is loaded and hashed; it is judged next.
    virtual void image_ready(const ImageFacts& /*image*/) {}
    // The image could not be loaded: `status` at `stage` ("LoadFile()", ...).
    virtual void image_failed(uint32_t /*status*/, const char* /*stage*/) {}
    // The adapter is open; `so_far` names it (serial, description, port).
    virtual void adapter_opened(const FlashResult& /*so_far*/) {}
    // The image is in the engine; the transfer begins.
    virtual void transfer_starting() {}
    // The transfer reached `percent` (0 to 100; the same figure may come again).
    virtual void progress(int32_t /*percent*/) {}
    // The run waits for its adapters to be plugged in (--wait): "Waiting for
    // the adapter to be plugged in (Ctrl-C ends).".
    virtual void waiting(const std::string& /*text*/) {}
    // The run ended: its record, and the record as one line of JSON
    // (app/run/run_record.h; "" in the classic form, which keeps none). A
    // run that ended at its image has been told already why (image_failed,
    // or the refusal's advice). Its advice goes to standard error after it.
    virtual void run_ended(const RunIdentity& /*run*/, const FlashResult& /*record*/,
                           const std::string& /*record_json*/) {}
    // The run is over and its record kept: a console asks for Enter before
    // its window closes (not after a stop signal).
    virtual void run_over() {}

    // ---- gangs ------------------------------------------------------------------
    // A gang begins; the returned reporter takes its units' events until
    // gang_ended. Never null.
    virtual std::unique_ptr<GangReporter> gang_began(const GangStart& gang) = 0;
    // Every unit of the gang has ended; `status` is the gang's exit status.
    virtual void gang_ended(const GangStart& /*gang*/, const std::vector<GangOutcome>& /*outcomes*/, int /*status*/) {}

    // ---- a station --------------------------------------------------------------
    virtual void session_began(const std::string& /*session_id*/) {}
    // A line that asks the operator for the next step ("Ready: press Enter, ...").
    virtual void station_prompt(const std::string& /*text*/) {}
    // A line on what the station does or waits for ("bay 1: flashing the
    // unit plugged in.", "Scan the board in bay 2 (Enter: none).").
    virtual void station_status(const std::string& /*text*/) {}
    // A line the operator must see whatever the view ("Ctrl-C: the session ends ...").
    virtual void notice(const std::string& /*text*/) {}
    // A cycle (or a plugged slot's unit) ended: its units' outcomes and the
    // session's counts with them.
    virtual void cycle_ended(const std::vector<GangOutcome>& /*outcomes*/, const SessionCounts& /*counts*/) {}
    virtual void session_ended(const SessionCounts& /*counts*/) {}
};
