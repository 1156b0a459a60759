// Ids of runs and gangs: random UUIDs (version 4), so that records written
// by many stations into one log never share one.
#pragma once

#include <cstdint>
#include <string>

// "1b4e28ba-2fa1-4d2b-883f-0016d3cca427": 122 random bits from the system's
// source of random numbers, in lower case.
std::string new_run_id();

// What the events of a run say of it, whatever else they carry.
struct RunIdentity {
    std::string run_id;   // this run's own id
    std::string gang_id;  // shared by the units of one gang; "" alone
    std::string unit;     // in a gang: the slot's name, else the adapter's serial number or place; "" alone
    std::string slot;     // the slot's name from a slot map; "" without one
    int32_t address = 0;
};
