// Flashing the same unit address through several adapters at once.
//
// Every adapter gets a flashing run of its own: the programme started again
// as a child process and told which adapter to open, by its serial number
// or its USB place (platform/os_process.h). The runs share nothing, so a unit that breaks
// off, an adapter that is pulled out or a run that goes wrong in any other
// way ends only its own run. Each child hands its record to the parent as
// data, in a file the parent names; the parent waits for all of them and
// tells the operator the outcome, one summary line per adapter, computed
// from the records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/run/flash_result.h"
#include "app/views/gang_display.h"
#include "platform/os_process.h"
#include "platform/os_signals.h"

// One unit of a gang: the adapter its child run opens, and the name the
// console gives it.
struct GangUnit {
    std::string name;             // the slot's name, else the serial number or USB place
    AdapterChoice adapter;        // AdapterBy::serial or AdapterBy::location
    std::string slot;             // the slot's name; "" without a slot map
    std::vector<RecordTag> tags;  // this unit's own tags after the run's (a scanned board serial)
};

// One adapter's run: the record the child handed over, or, when it handed
// none (it could not start, was killed, crashed), how the child ended.
struct GangOutcome {
    std::string name;     // the unit's, as the console shows it
    bool handed = false;  // `record` is the child's own
    FlashResult record;
    std::string ended;  // without a record: "not started: ...", "stopped at the deadline", ...
    uint64_t elapsed_ms = 0;

    bool flashed() const { return handed && record.flashed(); }
};

GangOutcome gang_outcome(const std::string& name, const OsChildRun& run, const std::string& record_text);

// What the summary says of a unit's outcome: "flashed", the failed stage
// and status, how a run without a record ended; printable characters only.
std::string gang_result_text(const GangOutcome& outcome);

// "SIM00001  flashed  5.8 s", "bay 3  flashed  5.8 s": the unit's name
// padded to `name_width`, the result and the elapsed time in seconds.
std::string gang_summary_line(const GangOutcome& outcome, size_t name_width);

// The serial numbers of the adapters the driver lists, in its order; an
// adapter without a readable serial number cannot be named and is left out,
// and so is a serial number seen before.
std::vector<std::string> gang_adapter_serials();

// The options of the child run of `unit`: the same unit address, image and
// its hash, bootloader entry, deadline, log, traces, tags and gang id, the
// unit's adapter and slot, no prompt, its record into `record_path`, its
// progress and end as --json events on its standard output.
RunOptions gang_child_options(const RunOptions& options, const GangUnit& unit, const std::string& record_path);

// The exit status of a gang: 0 when every unit was flashed; otherwise the
// status of the first adapter's run that did not flash its unit, where a
// run that handed no record counts as a failed unit (1).
int gang_exit_status(const std::vector<GangOutcome>& outcomes);

// How a gang's runs are stopped. A stop signal is passed on to the children
// once `*now` holds one. A caller that lets the runs go on after the first
// Ctrl-C (a station ends its session after the running cycle) passes the
// flag of urgent stops, and `notice` is told to the operator the moment a
// stop signal has come that does not stop the runs.
struct GangStop {
    const volatile std::sig_atomic_t* now = os_stop_flag();
    std::string notice;
};

// The children of a gang: one run per unit, all at once, each unit's
// progress and end told to `display` as its child reports; with --json, the
// children's events passed on as they come. Returns each unit's outcome, in
// the units' order. Several calls may run at once on threads of their own,
// each with its own display.
std::vector<GangOutcome> gang_flash(const RunOptions& options, const std::vector<GangUnit>& units, GangDisplay& display,
                                    const GangStop& stop);

// The display mode of a gang on this console: redrawn on a terminal that
// takes cursor movement, lines elsewhere, silent with --json.
GangDisplay::Mode gang_display_mode(const RunOptions& options);

// Each unit's slot on the display: its name, and its adapter when that is
// not its name.
std::vector<SlotState> gang_slots(const std::vector<GangUnit>& units);

// The exit status of a gang that `stop` may have stopped: 128 + the signal
// when it did, else gang_exit_status.
int gang_status(const std::vector<GangOutcome>& outcomes, const GangStop& stop);

// What to do about each unit that was not flashed, on standard error,
// marked with its name.
void print_gang_advice(const std::vector<GangOutcome>& outcomes);

// The gang run itself, after the banner: a line naming the adapters, one
// child run per adapter, all at once, each unit's live line as its child
// reports (app/views/gang_display.h), then a summary line per adapter and the
// count of units flashed. With --json, the children's events as they come
// and a gang_summary event instead (app/run/run_events.h). Returns the exit
// status; a stop signal that `stop` tells is passed on to the children and
// ends the gang with it. Each call is a gang of its own: a station makes
// one per cycle. `outcomes` (may be null) receives each unit's outcome, in
// the units' order.
int gang_run(const RunOptions& options, const std::vector<GangUnit>& units,
             std::vector<GangOutcome>* outcomes = nullptr, const GangStop& stop = GangStop{});
