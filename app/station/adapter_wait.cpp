// Waiting for the chosen adapters by reading the driver's list.
#include "app/station/adapter_wait.h"

#include "app/gang/slot_map.h"
#include "platform/os_services.h"
#include "platform/os_signals.h"
#include "platform/port_service.h"

namespace {

bool choice_listed(const AdapterChoice& choice, const std::vector<ListedAdapter>& adapters) {
    for (const ListedAdapter& adapter : adapters) {
        switch (choice.by) {
            case AdapterBy::serial:
                if (adapter.serial == choice.text) return true;
                break;
            case AdapterBy::description:
                if (adapter.description == choice.text) return true;
                break;
            case AdapterBy::location:
                if (adapter.location == choice.text) return true;
                break;
            case AdapterBy::index:
                if (adapter.index == choice.index) return true;
                break;
            case AdapterBy::port:
                if (port_index_of(choice.text.c_str()) == adapter.index) return true;
                break;
            case AdapterBy::first_that_opens: return true;
        }
    }
    return false;
}

}  // namespace

bool wait_for_adapters(const std::function<bool(const std::vector<ListedAdapter>&)>& ready, uint32_t timeout_ms) {
    const uint64_t start = os_tick_ms();
    for (;;) {
        if (ready(listed_adapters())) return true;
        if (os_stop_signal() != 0) return false;
        const uint64_t waited = os_tick_ms() - start;
        if (timeout_ms != 0 && waited >= timeout_ms) return false;
        uint64_t pause = ADAPTER_POLL_MS;
        if (timeout_ms != 0 && timeout_ms - waited < pause) pause = timeout_ms - waited;
        os_sleep_ms(static_cast<uint32_t>(pause));
    }
}

bool chosen_adapters_listed(const RunOptions& options, const std::vector<ListedAdapter>& adapters) {
    if (!options.slots_path.empty()) {
        const SlotMapRead map = read_slot_map(options.slots_path);
        // A map that cannot be read is refused by the run itself.
        if (!map.ok) return true;
        std::vector<SlotCandidate> candidates;
        for (const ListedAdapter& adapter : adapters) {
            candidates.push_back(SlotCandidate{adapter.index, adapter.serial, adapter.location});
        }
        return resolve_slots(map.slots, candidates, "").ok;
    }
    if (options.adapters.empty()) return !adapters.empty();
    for (const AdapterChoice& choice : options.adapters) {
        if (!choice_listed(choice, adapters)) return false;
    }
    return true;
}

void wait_for_chosen_adapters(const RunOptions& options, Reporter& reporter) {
    if (!options.wait) return;
    const auto ready = [&](const std::vector<ListedAdapter>& adapters) {
        return chosen_adapters_listed(options, adapters);
    };
    if (ready(listed_adapters())) return;
    const bool several = options.gang();
    std::string line =
        several ? "Waiting for the adapters to be plugged in" : "Waiting for the adapter to be plugged in";
    line += options.wait_ms != 0 ? " (up to " + deadline_text(options.wait_ms) + ")." : " (Ctrl-C ends).";
    reporter.waiting(line);
    (void)wait_for_adapters(ready, options.wait_ms);
}
