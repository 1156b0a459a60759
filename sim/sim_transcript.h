// The record of everything on the simulated wires, kept in time order, and
// its text form (see sim_transcript_text in sim/sim_control.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_scenario.h"

class SimTranscript {
public:
    // `keep`: whether events are kept at all; a world nobody asks for its
    // transcript keeps none.
    void clear(uint64_t base_us, bool several_adapters, bool keep = true);
    // `time_us` is a reading of os_tick_us(); the record keeps it relative to
    // the start of the world.
    void record(uint64_t time_us, uint32_t adapter, SimEventKind kind, std::vector<uint8_t> bytes = {},
                std::vector<uint8_t> flipped = {}, bool lost = false);
    const std::vector<SimWireEvent>& events() const { return events_; }
    std::string text(const SimTranscriptOptions& options) const;
    // Writes text(options) to a file; false when it cannot be written.
    bool write(const char* path, const SimTranscriptOptions& options) const;

private:
    uint64_t base_us_ = 0;
    bool several_adapters_ = false;
    bool keep_ = true;
    std::vector<SimWireEvent> events_;
};
