// A slot map: the slots of a fixture, each a name and the adapter that
// serves it, named by its USB place or its serial number.
//
//   # line 3, fixture A
//   bay 1   1-3.1
//   bay 2   1-3.2
//   bay 3   FT4A2B1C    # the only adapter with this serial number
//
// A line is a slot's name (which may hold blanks) and, as its last word, the
// adapter. A line "scan: each" or "scan: once" says how a station (app/
// station.h) takes the boards' scanned serial numbers: one scan per slot,
// in the map's order, or one for all the slots of a cycle (the default). '#' at the start of a line or after a blank
// begins a comment; blank lines are skipped; lines end with LF or CR LF. The text is read with care, whatever the file
// holds: a line that is too long, holds a control character or is not UTF-8 is refused with its number.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/run/adapter_snapshot.h"

// Largest slot map read, and longest line.
constexpr size_t MAX_SLOT_MAP_BYTES = 1024 * 1024;
constexpr size_t MAX_SLOT_LINE_BYTES = 1024;

struct SlotLine {
    size_t line_number = 0;  // from 1
    std::string text;        // the line as written, without its line end
    std::string name;        // the slot's name
    std::string adapter;     // a USB place or a serial number
};

// How a station takes scanned serial numbers for the slots of a cycle.
enum class ScanMode {
    once,  // one scan: the serial number of every unit of the cycle
    each,  // one scan per slot, in the map's order
};

struct SlotMapRead {
    bool ok = false;
    std::string error;  // why the map is refused (a usage error), when !ok
    std::vector<SlotLine> slots;
    ScanMode scan = ScanMode::once;
};

// The slots of the map in `path`: also refused when it cannot be read or is
// larger than MAX_SLOT_MAP_BYTES.
SlotMapRead read_slot_map(const std::string& path);

struct SlotResolution {
    bool ok = false;
    std::string error;  // which line names no adapter, two, or one another line names
    // Each slot's adapter in the map's order: by USB place when the line
    // gave one, else by serial number.
    struct Slot {
        std::string name;
        AdapterChoice adapter;
    };
    std::vector<Slot> slots;
};

// Each slot's adapter among those listed; `source` names the map in an
// error ("slot map 'line3.slots'").
SlotResolution resolve_slots(const std::vector<SlotLine>& slots, const AdapterSnapshot& listed,
                             const std::string& source);
