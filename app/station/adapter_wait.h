// Waiting for adapters to be plugged in (--wait, and the station's slots
// that are flashed as soon as their adapter appears). Appearance is found
// by reading the driver's list a few times a second, the same on every
// platform: no daemon and no notification from the system is needed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/run/adapters.h"
#include "app/run/reporter.h"

// How often the driver's list is read while waiting.
constexpr uint32_t ADAPTER_POLL_MS = 250;

// Reads the list until `ready` holds for it, `timeout_ms` has passed (0:
// without end) or a stop signal has come. True when `ready` held.
bool wait_for_adapters(const std::function<bool(const std::vector<ListedAdapter>&)>& ready, uint32_t timeout_ms);

// Whether every adapter `options` chooses is in `adapters`: each slot of
// the map (`slots`, when it names any) at its USB place or serial number,
// each --serial, --location, --description, --index or --port; with no
// choice (or --all), any adapter at all.
bool chosen_adapters_listed(const RunOptions& options, const std::vector<ListedAdapter>& adapters);

// --wait: when the adapters `options` chooses are not all listed, says so
// (to `reporter`) and waits for them as long as --wait says. Returns at once without
// --wait. A run that goes on without them ends as it does without --wait.
void wait_for_chosen_adapters(const RunOptions& options, Reporter& reporter);
