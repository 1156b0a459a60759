// One whole flashing run of the engine against the simulated unit, on the
// virtual clock, as the console makes it (open, LoadData, ProgramStart), and
// what came of it on both sides of the line.
#pragma once

#include <cstdint>
#include <string>

#include "app/run/flash_result.h"
#include "sim/sim_control.h"

struct FlashOutcome {
    uint32_t status = 0;         // what ProgramStart returned
    std::string status_text;     // the engine's status text afterwards
    uint64_t virtual_ms = 0;     // virtual time from the world's start to the result
    bool flash_matches = false;  // the unit's flash equals the image byte for byte
    SimUnitCounters counters;    // the unit's counters afterwards
    FlashResult record;          // the run's record, as the programme keeps it
};

// Starts `world` and flashes the programme's image into the unit at
// `address` through the programme's own run (open, LoadData, ProgramStart).
// Open and load must succeed (a test failure otherwise).
FlashOutcome flash_once(const SimScenario& world, int32_t mode = 0, int32_t address = 5);

// The scenario text applied to the default scenario; a test failure when it
// does not parse.
SimScenario scenario_of(const std::string& text);

// The bare name of a status code ("ERR_FTDI_READ_LESS_DATA"), taken from its
// status text "{61444(0xF004): ERR_FTDI_READ_LESS_DATA}".
std::string bare_status_name(uint32_t status);
