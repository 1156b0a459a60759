// The simulated world behind the driver calls: the adapters, their lines,
// the unit, the open handles and the transcript. There is one world per
// process; sim_reset (sim/sim_control.h) starts it anew.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ftdi_driver.h"
#include "sim/sim_control.h"
#include "sim/sim_transcript.h"
#include "sim/sim_wire.h"

struct SimAdapterState {
    SimAdapter setup;
    std::string serial_number;
    std::string description;
    int32_t com_port = -1;  // the COM port number the driver tells; -1: none
    std::unique_ptr<SimWire> wire;
    std::map<std::string, uint32_t> calls;  // per driver function: calls so far
    uintptr_t handle = 0;                   // 0: not open
    uint64_t settled_at_us = 0;             // its port may be opened from then on
};

class SimWorld {
public:
    // `shared_clock`: adapters that come and go keep the clock of the
    // processes the run is made of (a gang's parent and children), handed on
    // in the environment; else the world's clock starts now. `keep_transcript`:
    // whether the transcript keeps the events.
    void start(const SimScenario& scenario, bool shared_clock = false, bool keep_transcript = true);

    // Brings every line up to os_tick_us(); returns that reading.
    uint64_t advance();
    // Processes every event due at or before `time_us` on every line,
    // whatever the clock reads; for a reader that is known to wait until then.
    void advance_to(uint64_t time_us);
    // Time of the earliest event still to process on any line; UINT64_MAX
    // when none is pending.
    uint64_t next_event_us() const;

    // The adapter behind an open handle; null for a null, all-ones, closed or
    // unknown handle.
    SimAdapterState* by_handle(FT_HANDLE handle);
    // Adapters in the driver's list: those still plugged in, in order.
    std::vector<uint32_t> listed() const;
    // Counts a call of `function` on the adapter and returns the status its
    // scripted fault gives this call, or FT_OK.
    FT_STATUS scripted_fault(SimAdapterState& adapter, const char* function);
    // A new handle for the adapter with index `index`.
    FT_HANDLE open(uint32_t index);
    void close(SimAdapterState& adapter);

    // The unit behind the scenario's unit adapter, or behind `adapter`; null when none.
    SimUnit* unit();
    SimUnit* unit(uint32_t adapter);

    SimScenario scenario;
    std::vector<SimAdapterState> adapters;
    SimTranscript transcript;
    std::string transcript_path;  // TARVO_SIM_TRANSCRIPT
    std::string flash_path;       // TARVO_SIM_FLASH
    int32_t last_opened = -1;     // the adapter opened last since the start; -1: none
    bool hands_on_time = false;   // the virtual clock's reading goes into the environment at every advance
    bool hands_on_draws = false;  // a draw number goes into the environment at every listing (draw=)
    uint64_t draws = 0;           // the last draw number handed on

    // Counts an adapter among those whose lines can have events to process
    // (sim/sim_world.cpp).
    void wake(uint32_t index);

private:
    std::map<uintptr_t, uint32_t> handles_;
    // The adapters whose lines can have events, in adapter order.
    std::vector<uint32_t> awake_;
};

// Hands a new draw number to the processes started from now on, when the
// world draws faults for them (sim_scenario_with_drawn_fault).
void sim_hand_on_draw(SimWorld& world);

// The process's world; at its first use without an earlier sim_reset it is
// set up from TARVO_SIM_SCENARIO.
SimWorld& sim_world();
