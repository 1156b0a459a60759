// Waiting for the chosen adapters by reading the driver's list.
#include "app/station/adapter_wait.h"

#include <string>

#include "app/gang/gang.h"
#include "platform/os_services.h"
#include "platform/os_signals.h"

namespace {

// Polls the driver's list until the chosen adapters are there, the time is up or a stop signal
// arrives. Each round takes a fresh snapshot and tests it against the slot map, or else the listed
// choices, or else for any adapter at all. The caller gets the last snapshot in every case, so it
// must check for itself whether the adapters are present.
bool chosen_adapters_listed(const RunOptions& options, const AdapterSnapshot& adapters) {
    if (!options.slots_path.empty()) {
        const SlotMapRead map = read_slot_map(options.slots_path);
        // A map that cannot be read is refused by the run itself.
        if (!map.ok) return true;
        return resolve_slots(map.slots, adapters, "").ok;
    }
    if (options.adapters.empty()) return !adapters.adapters.empty();
    for (const AdapterChoice& choice : options.adapters) {
        if (adapters.named_by(choice).empty()) return false;
    }
    return true;
}

}  // namespace

AdapterSnapshot wait_for_chosen_adapters(const RunOptions& options, Reporter& reporter, const AdaptersJudged& judged) {
    AdapterSnapshot adapters = AdapterSnapshot::take(judged);
    if (!options.wait || chosen_adapters_listed(options, adapters)) return adapters;
    std::string line =
        options.gang() ? "Waiting for the adapters to be plugged in" : "Waiting for the adapter to be plugged in";
    line += options.wait_ms != 0 ? " (up to " + deadline_text(options.wait_ms) + ")." : " (Ctrl-C ends).";
    reporter.waiting(line);
    const uint64_t start = os_tick_ms();
    for (;;) {
        if (os_stop_signal() != 0) return adapters;
        const uint64_t waited = os_tick_ms() - start;
        // Returning here once the time is up also keeps the subtraction below from wrapping round.
        if (options.wait_ms != 0 && waited >= options.wait_ms) return adapters;
        uint64_t pause = ADAPTER_POLL_MS;
        // The last pause is cut to the time left: with a limit of 1000 ms and 900 waited, it
        // sleeps 100 ms instead of 250, then lists once more.
        if (options.wait_ms != 0 && options.wait_ms - waited < pause) pause = options.wait_ms - waited;
        os_sleep_ms(static_cast<uint32_t>(pause));
        adapters = AdapterSnapshot::take(judged);
        if (chosen_adapters_listed(options, adapters)) return adapters;
    }
}
