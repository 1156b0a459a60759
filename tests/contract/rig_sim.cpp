// Contract rig of the simulated adapter (sim/driver_sim.cpp) on the virtual
// clock. The world has no unit: the rig plays the far end of each line
// itself, through the simulator's control functions.
#include <string>
#include <vector>

#include "platform/os_services.h"
#include "sim/sim_control.h"
#include "tests/contract/contract_rig.h"

namespace contract {
namespace {

// Plays the far end of simulated lines for the contract suite by turning each rig call into a
// simulator control call. A start builds a fresh world from the wanted adapters in their given
// order, and the index of the later calls picks one of them. Sends and unplugs are set for a
// moment on the virtual clock, while the bytes the host wrote are gathered from the simulator's
// transcript. Clauses are matched by how their names begin, so one reason covers a whole group.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

class sim_rig : public rig {
public:
    std::string name() const override { return "the simulated adapter"; }

    std::string cannot(power p) const override {
        if (p == power::hold_writes) return "the simulated line takes every byte at once, so a write never backs up";
        return "";
    }

    std::string differs(const std::string& clause) const override {
        if (starts_with(clause, "AReadTimeOutOfZeroWaitsWithoutLimit")) {
            return "its world is closed: with nothing on its way, a read without time-out ends at once "
                   "instead of hanging";
        }
        if (starts_with(clause, "ATransmitPurge")) {
            return "written bytes are on the line at once, so a transmit purge has nothing to drop";
        }
        return "";
    }

    std::vector<adapter_texts> start(const std::vector<adapter_texts>& wanted) override {
        SimScenario scenario = sim_default_scenario();
        scenario.unit_present = false;  // the rig is the far end
        scenario.adapters.clear();
        for (const adapter_texts& a : wanted) {
            SimAdapter adapter;
            adapter.serial_number = a.serial;
            adapter.description = a.description;
            scenario.adapters.push_back(adapter);
        }
        sim_reset(scenario);
        return wanted;
    }

    void stop() override {}  // the next start begins a new world

    void far_send(size_t index, const bytes& data, uint32_t after_ms) override {
        // The simulator takes an absolute time in microseconds: 50 ms from now is the current tick
        // plus 50,000. The widening must come before the multiplication, since a 32-bit product
        // would wrap from 4,294,968 ms on.
        sim_line_send(static_cast<uint32_t>(index), data, os_tick_us() + static_cast<uint64_t>(after_ms) * 1000u);
    }

    // Joins this adapter's host byte events in transcript order. The count is not enforced, so the
    // result can be shorter or longer, and it is empty if nothing was written.
    bytes far_received(size_t index, size_t count) override {
        (void)count;  // everything written is on the line at once
        bytes received;
        for (const SimWireEvent& e : sim_transcript_events()) {
            if (e.adapter == index && e.kind == SimEventKind::host_bytes) {
                received.insert(received.end(), e.bytes.begin(), e.bytes.end());
            }
        }
        return received;
    }

    bytes far_answer(size_t index, FT_HANDLE) override {
        const bytes answer = {0x3C, 0xA5, 0x0F, 0x96};
        far_send(index, answer, 0);
        return answer;
    }

    void hold_writes(size_t) override {}

    void unplug(size_t index, uint32_t after_ms) override {
        sim_unplug_at(static_cast<uint32_t>(index), os_tick_us() + static_cast<uint64_t>(after_ms) * 1000u);
    }

    bool rts_asserted(size_t index, FT_HANDLE) override { return sim_rts_asserted(static_cast<uint32_t>(index)); }
};

}  // namespace

rig& the_rig() {
    static sim_rig instance;
    return instance;
}

}  // namespace contract
