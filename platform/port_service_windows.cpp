// The port service on Windows: an adapter's port is its COM port (COM3, as
// Device Manager shows it), which the driver library tells on an open
// handle. With a library that lacks that call every port is unknown, as
// with a backend that cannot look at its ports.
//
// Asking opens the adapter for a moment (driver_windows_internal.h); an
// open through the driver library asserts no modem line, so a unit behind
// it is not reset. An adapter another programme holds cannot be asked: its
// port stays unknown and it counts as busy.
#include <string>

#include "platform/com_port_name.h"
#include "platform/driver_windows_internal.h"
#include "platform/ftdi_driver.h"
#include "platform/port_service.h"

namespace {

std::string listed_serial(int index) {
    char serial[FT_LIST_BUFFER_SIZE] = "";
    if (FT_ListDevices(reinterpret_cast<void*>(static_cast<uintptr_t>(index)), serial,
                       FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) != FT_OK) {
        return "";
    }
    serial[FT_LIST_BUFFER_SIZE - 1] = '\0';
    return serial;
}

int listed_count() {
    uint32_t count = 0;
    if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return 0;
    return count < 1024 ? static_cast<int>(count) : 1024;
}

// Whether the adapter at `index` can be opened now; its COM port and chip.
void judge(int index, port_report& report) {
    const windows_ftdi::com_port_answer answer = windows_ftdi::com_port_at(index);
    switch (answer.lookup) {
        case windows_ftdi::com_port_lookup::no_call:
        case windows_ftdi::com_port_lookup::failed: break;
        case windows_ftdi::com_port_lookup::answered:
            report.path = com_port_name(answer.number);
            report.chip = ftdi_chip_name(answer.type);
            if (answer.open_here) {
                report.access = port_access::busy;
                report.access_note = "open in this programme";
            } else {
                report.access = port_access::available;
            }
            break;
        case windows_ftdi::com_port_lookup::held_elsewhere: {
            report.access = port_access::busy;
            report.access_note = "open in another programme";
            const std::string serial = listed_serial(index);
            const std::string adapter =
                serial.empty() ? "adapter " + std::to_string(index) : "the adapter with serial number " + serial;
            report.advice.push_back(adapter +
                                    " is open in another programme (a terminal on its COM port, or"
                                    " another tarvo-flash).");
            report.advice.push_back("  Close that programme and try again.");
            break;
        }
    }
}

}  // namespace

// The port and the chip are told only on an open handle, and the place not
// at all (the driver library's location id would need a call this backend
// does not load): an adapter not judged is known by its index only.
std::vector<port_report> port_reports(const port_judged& judged) {
    std::vector<port_report> reports(static_cast<size_t>(listed_count()));
    for (size_t i = 0; i < reports.size(); ++i) {
        if (judged(static_cast<int>(i), reports[i])) judge(static_cast<int>(i), reports[i]);
    }
    return reports;
}

bool port_named(const port_report& report, const char* path) {
    const int wanted = com_port_number_of(path);
    return wanted >= 0 && !report.path.empty() && com_port_number_of(report.path.c_str()) == wanted;
}

// The driver library speaks of its own adapters only; other makers' ports
// are not looked for on Windows.
std::vector<foreign_port> foreign_serial_ports() { return {}; }
