// Rig controls of the stand-in driver DLL (standin-driver-rig/ftd2xx.dll):
// what the driver contract suite needs to play the far side of the
// simulated adapters from outside the DLL, with plain C types only, since
// the suite and the simulator each have their own copy of the C++ runtime.
// Times are given relative to now on the DLL's clock, so that the two
// sides never compare clocks. Test rigs only; the programme never calls
// these.
#include "sim/standin_rig_control.h"

#include <cstdint>
#include <vector>

#include "platform/os_services.h"
#include "sim/sim_control.h"

extern "C" {

// A new world with `count` adapters named by the two text arrays, no unit
// behind any of them (the rig is the far side).
void tarvo_rig_start(const char* const* serials, const char* const* descriptions, uint32_t count) {
    SimScenario scenario = sim_default_scenario();
    scenario.unit_present = false;
    scenario.adapters.clear();
    for (uint32_t i = 0; i < count; ++i) {
        SimAdapter adapter;
        adapter.serial_number = serials[i] != nullptr ? serials[i] : "";
        adapter.description = descriptions[i] != nullptr ? descriptions[i] : "";
        scenario.adapters.push_back(adapter);
    }
    sim_reset(scenario);
}

// The far side of adapter `adapter` sends `count` bytes `after_ms` from now.
void tarvo_rig_line_send(uint32_t adapter, const uint8_t* bytes, uint32_t count, uint32_t after_ms) {
    const std::vector<uint8_t> data(bytes, bytes + count);
    sim_line_send(adapter, data, os_tick_us() + static_cast<uint64_t>(after_ms) * 1000u);
}

// The bytes the host wrote to adapter `adapter` since the world started:
// copies at most `size` of them into `buffer`, returns how many there are.
uint32_t tarvo_rig_host_bytes(uint32_t adapter, uint8_t* buffer, uint32_t size) {
    uint32_t total = 0;
    for (const SimWireEvent& e : sim_transcript_events()) {
        if (e.adapter != adapter || e.kind != SimEventKind::host_bytes) continue;
        for (uint8_t b : e.bytes) {
            if (buffer != nullptr && total < size) buffer[total] = b;
            ++total;
        }
    }
    return total;
}

// Adapter `adapter` goes away `after_ms` from now.
void tarvo_rig_unplug(uint32_t adapter, uint32_t after_ms) {
    sim_unplug_at(adapter, os_tick_us() + static_cast<uint64_t>(after_ms) * 1000u);
}

// 1 when adapter `adapter` holds RTS asserted, else 0.
int tarvo_rig_rts_asserted(uint32_t adapter) { return sim_rts_asserted(adapter) ? 1 : 0; }

}  // extern "C"
