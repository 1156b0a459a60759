// Flashing the same unit address through several adapters at once.
//
// Every adapter gets a flashing run of its own: the programme started again
// as a child process and told which adapter to open, by its serial number
// (platform/os_process.h). The runs share nothing, so a unit that breaks
// off, an adapter that is pulled out or a run that goes wrong in any other
// way ends only its own run. The parent waits for all of them and tells the
// operator the outcome, one summary line per adapter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/os_process.h"

struct GangOutcome {
    std::string serial;
    bool flashed = false;
    std::string result;  // "flashed", or what failed: a status message, or how the run ended
    uint64_t elapsed_ms = 0;
};

// The outcome of one adapter's run, from its console text and how it ended:
// flashed when it printed the success line and exited with 0; otherwise the
// last status message it printed ("ProgramStart : {...}"), or why there is
// none (not started, stopped at the deadline, ended by a signal, no outcome).
GangOutcome gang_outcome(const std::string& serial, const OsChildRun& run);

// "SIM00001  flashed  5.8 s": the serial number padded to `serial_width`,
// the result and the elapsed time in seconds.
std::string gang_summary_line(const GangOutcome& outcome, size_t serial_width);

// The serial numbers of the adapters the driver lists, in its order; an
// adapter without a readable serial number cannot be named and is left out,
// and so is a serial number seen before.
std::vector<std::string> gang_adapter_serials();

// The command line of the child run through the adapter `serial`: the same
// unit address, image, bootloader entry, deadline, log and traces, one
// adapter named by its serial number, no prompt.
std::vector<std::string> gang_child_args(const RunOptions& options, const std::string& serial);

// The exit status of a gang: 0 when every unit was flashed; otherwise the
// status of the first adapter's run that did not flash it, where a run that
// did not end by itself with a status of the option form counts as a failed
// unit (1).
int gang_exit_status(const std::vector<GangOutcome>& outcomes, const std::vector<OsChildRun>& runs);

// The gang run itself, after the banner: a line naming the adapters, one
// child run per adapter, all at once, then a summary line per adapter and
// the count of units flashed. Returns the exit status.
int gang_run(const RunOptions& options, const std::vector<std::string>& serials);
