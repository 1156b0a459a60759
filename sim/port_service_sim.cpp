// The port service over the simulated adapters. Adapter I of the scenario
// sits at port "simI" and USB place "1-1.N" (N = I + 1, or the scenario's
// location=) whatever its place in the driver's list, so a port keeps its
// name and place when an adapter before it is pulled out. A simulated port
// is busy while this programme has it open, or when the scenario has
// another programme hold it (held_by=NAME:PID), with the advice the Linux
// service gives for such a holder; it may not be opened for the scenario's
// settle= time after it is plugged in.
#include <string>

#include "platform/os_services.h"
#include "platform/port_service.h"
#include "sim/sim_world.h"

namespace {
constexpr uint32_t SIM_DEVICE_TYPE = 5;  // what FT_GetDeviceInfo reports for every simulated adapter
}

namespace {

std::string location_of(uint32_t adapter) {
    const SimAdapter* setup = adapter < sim_scenario().adapters.size() ? &sim_scenario().adapters[adapter] : nullptr;
    return setup != nullptr && !setup->location.empty() ? setup->location : "1-1." + std::to_string(adapter + 1);
}

// Whether the port of simulated adapter `adapter` can be opened now.
void judge(const SimWorld& world, uint32_t adapter, port_report& report) {
    const SimAdapter* setup = adapter < sim_scenario().adapters.size() ? &sim_scenario().adapters[adapter] : nullptr;
    if (setup != nullptr && !setup->held_by_name.empty()) {
        const std::string pid = std::to_string(setup->held_by_pid);
        report.access = port_access::busy;
        report.access_note = setup->held_by_name + ", pid " + pid;
        report.holders.push_back({static_cast<int>(setup->held_by_pid), setup->held_by_name, ""});
        report.advice.push_back(report.path + " is in use by " + setup->held_by_name + " (pid " + pid + ").");
        report.advice.push_back("  Close that programme, or end it with: kill " + pid);
    } else if (os_tick_us() < world.adapters[adapter].settled_at_us) {
        report.access = port_access::no_permission;
        report.access_note = "not yet given its group";
    } else if (world.adapters[adapter].handle != 0) {
        report.access = port_access::busy;
        report.access_note = "open in this programme";
    } else {
        report.access = port_access::available;
    }
}

}  // namespace

std::vector<port_report> port_reports(const port_judged& judged) {
    SimWorld& world = sim_world();
    world.advance();
    std::vector<port_report> reports;
    const std::vector<uint32_t> listed = world.listed();
    for (size_t i = 0; i < listed.size(); ++i) {
        const uint32_t adapter = listed[i];
        port_report report;
        report.path = "sim" + std::to_string(adapter);
        report.chip = ftdi_chip_name(SIM_DEVICE_TYPE);
        report.location = location_of(adapter);
        if (judged(static_cast<int>(i), report)) judge(world, adapter, report);
        reports.push_back(report);
    }
    return reports;
}

bool port_named(const port_report& report, const char* path) {
    return path != nullptr && !report.path.empty() && report.path == path;
}

// The ports of other makers' chips the scenario names (foreign_port=).
std::vector<foreign_port> foreign_serial_ports() {
    std::vector<foreign_port> ports;
    for (const SimForeignPort& port : sim_world().scenario.foreign_ports)
        ports.push_back(foreign_port{port.path, port.driver, port.usb_vendor, port.usb_product});
    return ports;
}
