// A run opens the adapter its snapshot of the adapters resolved its choice
// to. An adapter plugged in between the snapshot and the open moves the
// others down the driver's list: an adapter opened by its index is then
// another one than the snapshot lists there, and is given up again and
// refused before a byte is sent, naming the adapter meant. An adapter
// opened by its serial number is the one meant wherever it moved to.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/run/adapter_open.h"
#include "platform/os_services.h"
#include "sim/sim_control.h"
#include "status/status_codes.h"

namespace {

struct PlugCase {
    const char* name;
    AdapterChoice choice;
    bool refused;
};

void PrintTo(const PlugCase& c, std::ostream* os) { *os << c.name; }

class AdapterPluggedInBeforeTheOpen : public testing::TestWithParam<PlugCase> {};

TEST_P(AdapterPluggedInBeforeTheOpen, IsNeverMistakenForTheAdapterListed) {
    const PlugCase& c = GetParam();
    // SIM00001 is plugged in at 1 s, before SIM00002 in the driver's list.
    SimScenario scenario;
    ASSERT_TRUE(sim_scenario_from_text("adapters=2,a0.appear=1", &scenario));
    sim_reset(scenario);
    const AdapterSnapshot before = AdapterSnapshot::take(every_adapter);
    ASSERT_EQ(before.adapters.size(), 1u);
    ASSERT_EQ(before.adapters[0].serial, "SIM00002");
    os_sleep_until_us(1000000);

    TProgramming engine(0);
    FlashResult result;
    const uint32_t status = open_chosen_adapter(engine, before, c.choice, result);
    if (!c.refused) {
        EXPECT_EQ(status, VX_OK);
        EXPECT_EQ(result.serial, "SIM00002");
        EXPECT_TRUE(sim_adapter_open(1));
        return;
    }
    EXPECT_EQ(status, VX_FT_DEVICE_NOT_FOUND);
    EXPECT_FALSE(result.adapter_opened);
    EXPECT_TRUE(result.adapter_refused);
    EXPECT_EQ(result.serial, "SIM00002");
    EXPECT_EQ(result.port, "sim1");
    ASSERT_FALSE(result.advice.empty());
    EXPECT_EQ(result.advice[0],
              "the adapter at index 0 is SIM00001, not SIM00002 as listed a moment before: the adapters changed as "
              "the run began; nothing was sent.");
    EXPECT_FALSE(sim_adapter_open(0)) << "given up again";
    EXPECT_EQ(engine.get_handle(), nullptr);
    EXPECT_EQ(sim_unit_counters(0).raw_commands + sim_unit_counters(0).hamming_frames, 0u);
}

const PlugCase kPlugCases[] = {
    {"by_index", AdapterChoice{AdapterBy::index, "0", 0}, true},
    {"first_that_opens", AdapterChoice{}, true},
    {"by_place_opens_by_serial_number", AdapterChoice{AdapterBy::location, "1-1.2", -1}, false},
    {"by_serial_number", AdapterChoice{AdapterBy::serial, "SIM00002", -1}, false},
};
INSTANTIATE_TEST_SUITE_P(Choices, AdapterPluggedInBeforeTheOpen, testing::ValuesIn(kPlugCases),
                         [](const testing::TestParamInfo<PlugCase>& info) { return std::string(info.param.name); });

}  // namespace
