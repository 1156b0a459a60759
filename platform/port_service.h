// What the operating system can tell about the port behind an adapter: its
// name (the device node on Linux), the chip, whether it can be opened now,
// and, when it cannot, what the operator can do about it.
//
// This sits beside the driver interface, not inside it: the driver moves
// bytes, this service only looks. Like the driver it is chosen at link time,
// one implementation per backend:
//  - tarvo_ports_linux:   sysfs, the device node's owner and mode, /proc;
//  - tarvo_ports_windows: the COM port the driver library tells ("COM3");
//  - tarvo_ports_sim:     the simulated adapters;
//  - tarvo_ports_none:    knows nothing and says so ("unknown", no advice).
//
// Adapters are named by the driver's device index, the number FT_Open takes.
// Nothing here opens a serial port: opening one can move its modem lines,
// and RTS resets a Tarvo unit. (The Windows service opens an adapter through
// the driver library for a moment, which moves no modem line: that library
// tells the COM port only on an open handle.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class port_access {
    unknown,        // nothing is known against opening it
    available,      // the port exists, may be opened, and nobody holds it
    busy,           // another programme holds it open or locked
    no_permission,  // this user may not open it
    missing,        // the adapter is listed, its device node is not there
};

struct port_report {
    std::string path;   // device node or the backend's own name; "" when unknown
    std::string chip;   // "FT232R", ...; "" when unknown
    port_access access = port_access::unknown;
    std::string access_note;          // short detail for a listing: "minicom, pid 1234"
    std::vector<std::string> advice;  // lines an operator can act on; empty when none
};

// The port of the adapter the driver lists at `index`. An index the service
// cannot place gives a report with everything unknown.
port_report port_report_at(int index);

// The driver's index of the adapter whose port is `path` (a device node, or
// a link to one such as /dev/serial/by-id/...; on Windows a COM port name,
// "COM3", "com3" or "\\.\COM12"); -1 when no listed adapter has it.
int port_index_of(const char* path);

// One word for a port_access, as a listing shows it.
inline const char* port_access_word(port_access access) {
    switch (access) {
        case port_access::available: return "available";
        case port_access::busy: return "busy";
        case port_access::no_permission: return "no-permission";
        case port_access::missing: return "missing";
        case port_access::unknown: break;
    }
    return "unknown";
}

// Chip name of an FTDI device type number (FT_GetDeviceInfo's type); "" when
// the number names no known chip.
inline const char* ftdi_chip_name(uint32_t type) {
    switch (type) {
        case 0: return "FT232B";
        case 1: return "FT8U232AM";
        case 2: return "FT8U100AX";
        case 4: return "FT2232C";
        case 5: return "FT232R";
        case 6: return "FT2232H";
        case 7: return "FT4232H";
        case 8: return "FT232H";
        case 9: return "FT-X";
        case 17: return "FT2233HP";
        case 18: return "FT4233HP";
        case 19: return "FT2232HP";
        case 20: return "FT4232HP";
        case 21: return "FT233HP";
        case 22: return "FT232HP";
        case 24: return "FT4232HA";
        default: return "";
    }
}
