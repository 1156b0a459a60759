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

#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/gang/slot_map.h"
#include "app/run/adapter_snapshot.h"
#include "app/run/flash_result.h"
#include "app/run/reporter.h"
#include "app/run/unit_outcome.h"
#include "platform/os_process.h"
#include "platform/os_signals.h"

GangOutcome gang_outcome(const std::string& name, const OsChildRun& run, const std::string& record_text);

// The units of a gang as `options` choose them, against the adapters
// `listed`: every slot of `map` (its lines; empty without a map) at its
// adapter, each adapter with a serial number (--all; an adapter without one
// cannot be named, and a serial number seen before is left out), or each
// adapter named. Empty, with why in `*error`, when a slot has no adapter.
std::vector<GangUnit> gang_units(const RunOptions& options, const std::vector<SlotLine>& map,
                                 const AdapterSnapshot& listed, std::string* error);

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

// What to do about each unit that was not flashed, on standard error,
// marked with its name.
void print_gang_advice(const std::vector<GangOutcome>& outcomes);

// The gang run itself, after the banner: one child run per adapter, all at
// once, told to `reporter` as a gang (its beginning, each unit as its child
// reports, its end), then each unit's advice on standard error. Returns
// the exit status: 128 + the signal when a stop signal that `stop` tells
// has been passed on to the children, else gang_exit_status. Each call is
// a gang of its own: a station makes one per cycle, or one per slot as its
// unit is plugged in (`plugged_slot`, GangStart's), which leaves the advice
// to the caller to tell with the slot's verdict. Several calls may run at
// once on threads of their own. `outcomes` (may be null) receives each
// unit's outcome, in the units' order.
int gang_run(const RunOptions& options, const std::vector<GangUnit>& units, Reporter& reporter,
             std::vector<GangOutcome>* outcomes = nullptr, const GangStop& stop = GangStop{},
             bool plugged_slot = false);
