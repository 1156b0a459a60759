// Waiting for adapters to be plugged in (--wait, and the station's slots
// that are flashed as soon as their adapter appears). Appearance is found
// by reading the driver's list a few times a second, the same on every
// platform: no daemon and no notification from the system is needed.
#pragma once

#include <cstdint>

#include "app/cli/options.h"
#include "app/run/adapter_snapshot.h"
#include "app/run/reporter.h"

// How often the driver's list is read while waiting.
constexpr uint32_t ADAPTER_POLL_MS = 250;

// The adapters as listed for a run or a cycle, the ports of those `judged`
// picks judged. With --wait, once every adapter `options` chooses is listed
// (each slot of the map at its USB place or serial number, each --serial,
// --location, --description, --index or --port; with no choice, or --all,
// any adapter at all): when they are not at first, says so to `reporter`
// and lists them again until they are, as long as --wait says, or until a
// stop signal; a run that goes on without them ends as it does without
// --wait. Without --wait, as listed now.
AdapterSnapshot wait_for_chosen_adapters(const RunOptions& options, Reporter& reporter, const AdaptersJudged& judged);
