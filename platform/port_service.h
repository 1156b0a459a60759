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
// Adapters are named by the driver's device index, the number FT_Open takes,
// and are all looked at at once: one scan answers for every adapter.
// Nothing here opens a serial port: opening one can move its modem lines,
// and RTS resets a Tarvo unit. (The Windows service opens an adapter through
// the driver library for a moment, which moves no modem line: that library
// tells the COM port only on an open handle.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/ftdi_chip.h"  // ftdi_chip_name, for port_report::chip

// A state is only ever what the service could establish: a check it could
// not make never counts as passed.
enum class port_access {
    unknown,        // the backend cannot look at its ports at all
    available,      // exists, may be opened, and of all the processes that
                    // could hold it, each was seen and none does
    busy,           // another programme holds it open or locked
    no_permission,  // this user may not open it
    missing,        // the adapter is listed, its device node is not there
    unverified,     // may be opened and nobody was seen holding it, but some
                    // process that could hold it was out of sight
    unusable,       // may be opened, but a flashing run cannot be set up on
                    // it: its latency timer can neither be set nor replaced
                    // by the low-latency flag
};

// A process found holding a port. Its name is made printable (control
// characters replaced, cut to a length a line can show).
struct port_holder {
    int pid = 0;
    std::string name;  // "minicom"
    std::string user;  // the process's user, by name where the system names it
};

struct port_report {
    std::string path;  // device node or the backend's own name; "" when unknown
    std::string chip;  // "FT232R", ...; "" when unknown
    // The adapter's physical place: on Linux the USB bus and port path as
    // sysfs names the device ("1-3.2"; one port of a chip with several:
    // its interface, "1-3.2:1.1"); the simulated adapters' own ("1-1.1");
    // "" when the backend cannot tell (Windows). It stays the same when the
    // adapter is plugged into the same socket again.
    std::string location;
    port_access access = port_access::unknown;
    std::string access_note;           // short detail for a listing: "minicom, pid 1234"
    std::vector<port_holder> holders;  // the processes found holding it, by pid
    std::vector<std::string> advice;   // lines an operator can act on; empty when none
};

// Which adapters a look judges: asked of each adapter, by its index in the
// driver's list and with its report so far (port, chip and place, as far as
// the backend tells them without asking the adapter itself), whether its
// port is to be judged too.
using port_judged = std::function<bool(int index, const port_report& placed)>;

// The ports of the adapters the driver lists, in the driver's order (the
// report at position I is that of the adapter at index I), from one look at
// the system: one scan of the ports, one search of the processes that hold
// them. Every report names the port, the chip and the place where the
// backend can tell them without asking the adapter; a report that `judged`
// picks also tells whether its port can be opened now (access, note,
// holders, advice); the others' access stays unknown. Fewer reports than
// adapters (none at all) where the backend cannot tell.
//
// This is also the check before a run: judged for the adapter about to be
// opened, before a byte is written, it tells whether another programme
// holds the port (busy: holders and advice say who and what to do), whether
// that cannot be told (unverified: the note says why), and whether the run
// could not set the port up (no_permission, unusable, missing: the advice
// says why and what to do). The advice of an unusable port is also the
// explanation for an open that then fails in setting the latency timer.
std::vector<port_report> port_reports(const port_judged& judged);

// Whether `path` names the port of `report`: its own name, or a link to the
// same device such as /dev/serial/by-id/...; on Windows a COM port name,
// "COM3", "com3" or "\\.\COM12". False for a report without a port.
bool port_named(const port_report& report, const char* path);

// A serial port of another maker's chip (or of a class driver), where an
// operator might look for the adapter: /dev/ttyUSB* and /dev/ttyACM* that
// ftdi_sio does not drive. Listed so that a search that finds no FTDI
// adapter can say what is attached instead of blaming the cable.
struct foreign_port {
    std::string path;         // device node: "/dev/ttyUSB0"
    std::string driver;       // kernel driver bound to it: "ch341-uart", "cdc_acm"; "" when none
    uint16_t usb_vendor = 0;  // of the USB device; 0 when unknown
    uint16_t usb_product = 0;
};

// Those ports, ordered by name; empty where the backend cannot tell.
std::vector<foreign_port> foreign_serial_ports();

// One line about such a port, for the operator:
//   "/dev/ttyUSB0 (USB 1a86:7523) is driven by ch341-uart, not by ftdi_sio: it is no FTDI adapter."
inline std::string foreign_port_text(const foreign_port& port) {
    std::string text = port.path;
    if (port.usb_vendor != 0 || port.usb_product != 0) {
        char id[24];
        std::snprintf(id, sizeof id, " (USB %04x:%04x)", static_cast<unsigned>(port.usb_vendor),
                      static_cast<unsigned>(port.usb_product));
        text += id;
    }
    text += port.driver.empty() ? " has no driver bound" : " is driven by " + port.driver;
    return text + ", not by ftdi_sio: it is no FTDI adapter.";
}

// One word for a port_access, as a listing shows it.
inline const char* port_access_word(port_access access) {
    switch (access) {
        case port_access::available: return "available";
        case port_access::busy: return "busy";
        case port_access::no_permission: return "no-permission";
        case port_access::missing: return "missing";
        case port_access::unverified: return "unverified";
        case port_access::unusable: return "unusable";
        case port_access::unknown: break;
    }
    return "unknown";
}
