// A unit of a gang and how its run ended, as the gang, the station and the
// views know it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/run/flash_result.h"

// One unit of a gang: the adapter its child run opens, and the name the
// console gives it.
struct GangUnit {
    std::string name;             // the slot's name, else the serial number or USB place
    AdapterChoice adapter;        // AdapterBy::serial or AdapterBy::location
    std::string slot;             // the slot's name; "" without a slot map
    std::vector<RecordTag> tags;  // this unit's own tags after the run's (a scanned board serial)
};

// One adapter's run: the record the child handed over, or, when it handed
// none (it could not start, was killed, crashed), how the child ended.
struct GangOutcome {
    std::string name;     // the unit's, as the console shows it
    bool handed = false;  // `record` is the child's own
    FlashResult record;
    std::string ended;  // without a record: "not started: ...", "stopped at the deadline", ...
    uint64_t elapsed_ms = 0;

    bool flashed() const { return handed && record.flashed(); }
};
