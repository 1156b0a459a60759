// The port service over the simulated adapters: a port is available, busy
// while this programme has it open, and busy with a named holder where the
// scenario has another programme hold it, adapter by adapter as in a gang.
#include <gtest/gtest.h>

#include "platform/ftdi_driver.h"
#include "platform/os_services.h"
#include "platform/port_service.h"
#include "sim/sim_control.h"

namespace {

void start(const char* text) {
    SimScenario scenario;
    std::string error;
    ASSERT_TRUE(sim_scenario_from_text(text, &scenario, &error)) << error;
    sim_reset(scenario);
}

uint32_t listed_count() {
    uint32_t count = 0;
    EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    return count;
}

// The report of the adapter at `index` from one look at every port; an
// empty one beyond the list.
port_report report_at(int index) {
    const std::vector<port_report> reports = port_reports([](int, const port_report&) { return true; });
    return index >= 0 && static_cast<size_t>(index) < reports.size() ? reports[static_cast<size_t>(index)]
                                                                     : port_report{};
}

// Adapters that come and go are in the driver's list, and have their port
// and place, only while they are plugged in; the others keep theirs.
TEST(SimPorts, AnAdapterIsListedOnlyWhileItIsPluggedIn) {
    start("adapters=3,a1.appear=1,a1.leave=2,a2.leave=3");
    struct Moment {
        uint64_t at_us;
        uint32_t listed;
        const char* second_port;  // of the adapter at index 1 of the list
        const char* second_place;
    };
    const Moment moments[] = {
        {0, 2, "sim2", "1-1.3"},       {999999, 2, "sim2", "1-1.3"},  {1000000, 3, "sim1", "1-1.2"},
        {1999999, 3, "sim1", "1-1.2"}, {2000000, 2, "sim2", "1-1.3"}, {3000000, 1, "", ""},
    };
    for (const Moment& m : moments) {
        os_sleep_until_us(m.at_us);
        EXPECT_EQ(listed_count(), m.listed) << m.at_us;
        EXPECT_EQ(report_at(1).path, m.second_port) << m.at_us;
        EXPECT_EQ(report_at(1).location, m.second_place) << m.at_us;
    }
}

TEST(SimPorts, AHolderOfTheScenarioMakesItsPortBusy) {
    start("adapters=3,a1.held_by=minicom:4321");
    EXPECT_EQ(report_at(0).access, port_access::available);
    const port_report held = report_at(1);
    EXPECT_EQ(held.path, "sim1");
    EXPECT_EQ(held.access, port_access::busy);
    EXPECT_EQ(held.access_note, "minicom, pid 4321");
    ASSERT_EQ(held.holders.size(), 1u);
    EXPECT_EQ(held.holders[0].pid, 4321);
    EXPECT_EQ(held.holders[0].name, "minicom");
    ASSERT_EQ(held.advice.size(), 2u);
    EXPECT_EQ(held.advice[0], "sim1 is in use by minicom (pid 4321).");
    EXPECT_EQ(report_at(2).access, port_access::available);
    EXPECT_TRUE(foreign_serial_ports().empty());

    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(0, &handle), FT_OK);
    EXPECT_EQ(report_at(0).access, port_access::busy);
    EXPECT_EQ(report_at(0).access_note, "open in this programme");
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST(SimPorts, AHolderNeedsANameAndAProcessNumber) {
    SimScenario scenario;
    for (const char* text : {"held_by=minicom", "held_by=:12", "held_by=cat:0", "held_by=cat:x"}) {
        EXPECT_FALSE(sim_scenario_from_text(text, &scenario)) << text;
    }
    EXPECT_EQ(sim_scenario_adapter_item("silent=no,held_by=cat:5"), "held_by=cat:5");
}

}  // namespace
