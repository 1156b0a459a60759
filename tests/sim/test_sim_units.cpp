// Several units in one simulated world: which adapter has a unit and with
// which setup, and units that go their own ways on the wire.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/sim/sim_host.h"

namespace {

// ---- Which adapter has which unit ----------------------------------------------------

// Per adapter: "-" no unit, "common" the scenario's unit, "own" a unit of its own.
struct UnitsCase {
    const char* text;
    std::vector<std::string> units;
};

void PrintTo(const UnitsCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SimUnitsPlacement : public testing::TestWithParam<UnitsCase> {};

TEST_P(SimUnitsPlacement, EachAdapterHasTheUnitTheTextGivesIt) {
    const UnitsCase& c = GetParam();
    SimScenario s;
    std::string error;
    ASSERT_TRUE(sim_scenario_from_text(c.text, &s, &error)) << error;
    ASSERT_EQ(s.adapters.size(), c.units.size());
    for (uint32_t i = 0; i < c.units.size(); ++i) {
        const SimUnitSetup* unit = sim_unit_setup(s, i);
        const std::string found = unit == nullptr ? "-" : unit == &s.unit ? "common" : "own";
        EXPECT_EQ(found, c.units[i]) << "adapter " << i;
    }
    EXPECT_EQ(sim_unit_setup(s, static_cast<uint32_t>(c.units.size())), nullptr);
}

const UnitsCase kUnitsCases[] = {
    {"", {"common"}},
    {"adapters=3", {"common", "-", "-"}},
    {"adapters=3,unit_adapter=2", {"-", "-", "common"}},
    {"adapters=4,units=each", {"common", "common", "common", "common"}},
    {"adapters=4,units=each,units=one", {"common", "-", "-", "-"}},
    {"adapters=3,a1.silent=yes", {"common", "own", "-"}},
    {"adapters=4,units=each,a2.break_block=5", {"common", "common", "own", "common"}},
    {"a3.ready=none", {"common", "-", "-", "own"}},  // the list grows to hold adapter 3
    {"adapters=2,units=each,a1.silent=yes,unit=absent", {"-", "-"}},
    {"adapters=0,units=each", {}},
};
INSTANTIATE_TEST_SUITE_P(Texts, SimUnitsPlacement, testing::ValuesIn(kUnitsCases));

TEST(SimUnitsText, AnAdapterUnitIsTheCommonUnitChangedByItsOwnKeysWhereverTheyStand) {
    SimScenario s;
    std::string error;
    ASSERT_TRUE(sim_scenario_from_text(
        "adapters=3,units=each,a2.break_block=5,a2.raw_answer=none,resend_block=7:1,raw_answer=2,a2.ready=42", &s,
        &error))
        << error;
    const SimUnitSetup& common = *sim_unit_setup(s, 0);
    EXPECT_EQ(common.raw_answer, SimRawAnswer::answer2);
    ASSERT_EQ(common.block_faults.size(), 1u);
    EXPECT_EQ(common.ready_byte, 0x03);

    const SimUnitSetup& own = *sim_unit_setup(s, 2);
    EXPECT_EQ(own.raw_answer, SimRawAnswer::none);  // its own key wins, though the common one comes later
    EXPECT_EQ(own.ready_byte, 0x42);
    ASSERT_EQ(own.block_faults.size(), 2u);  // the common fault, then its own
    EXPECT_EQ(own.block_faults[0].kind, SimBlockFaultKind::resend);
    EXPECT_EQ(own.block_faults[0].block, 7u);
    EXPECT_EQ(own.block_faults[1].kind, SimBlockFaultKind::break_off);
    EXPECT_EQ(own.block_faults[1].block, 5u);
}

class SimUnitsTextRefused : public testing::TestWithParam<const char*> {};

TEST_P(SimUnitsTextRefused, WithAReason) {
    SimScenario s;
    std::string error;
    EXPECT_FALSE(sim_scenario_from_text(GetParam(), &s, &error));
    EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(BadItems, SimUnitsTextRefused,
                         testing::Values("units=many", "units=", "a1.colour=blue", "a1.break_block=x",
                                         "a1.ready=none,adapters=1",  // the list shrank below adapter 1
                                         "a1.units=each", "a1.adapters=2", "a1.noise_ber=0.1"));

// ---- Units on the wire ----------------------------------------------------------------

constexpr uint32_t BLOCKS = 3;

// Every adapter with a host in the hardware-reset way into the bootloader.
class SimUnitsOnTheWire : public testing::Test {
protected:
    void start(const char* text, uint32_t adapters) {
        sim_reset(scenario_from(text));
        hosts_.resize(adapters);
        for (uint32_t i = 0; i < adapters; ++i) {
            hosts_[i].open(static_cast<int>(i));
            hosts_[i].reset_into_bootloader();
        }
    }
    // Sends block k to adapter i; returns the unit's answer.
    Bytes send_block(uint32_t i, uint32_t k) {
        uint8_t block[64];
        for (int b = 0; b < 64; ++b) block[b] = static_cast<uint8_t>(k * 64 + static_cast<uint32_t>(b) + i);
        hosts_[i].purge();
        hosts_[i].write(block_packet(block));
        return hosts_[i].read(1);
    }

    std::vector<SimHost> hosts_;
};

TEST_F(SimUnitsOnTheWire, EachUnitTakesItsOwnBlocksAndBreaksOffAlone) {
    start("adapters=3,units=each,image=none,blocks=3,a1.break_block=1", 3);
    // Block by block across the adapters, as a gang of runs would interleave them.
    std::vector<Bytes> answers(3);
    for (uint32_t k = 0; k < BLOCKS; ++k) {
        for (uint32_t i = 0; i < 3; ++i) {
            if (k > 1 && i == 1) continue;  // the broken-off unit is not asked again
            const Bytes answer = send_block(i, k);
            answers[i].insert(answers[i].end(), answer.begin(), answer.end());
        }
    }
    for (uint32_t i = 0; i < 3; ++i) {
        if (i != 1) answers[i].push_back(hosts_[i].read(1).at(0));  // the verification byte
    }
    EXPECT_EQ(hex(answers[0]), "AA AA AA DD");
    EXPECT_EQ(hex(answers[1]), "AA BB");
    EXPECT_EQ(hex(answers[2]), "AA AA AA DD");

    EXPECT_EQ(sim_unit_blocks_stored(0), 3u);
    EXPECT_EQ(sim_unit_blocks_stored(1), 1u);
    EXPECT_EQ(sim_unit_blocks_stored(2), 3u);
    EXPECT_TRUE(sim_unit_counters(0).verified);
    EXPECT_FALSE(sim_unit_counters(1).verified);
    // Each flash holds what its own adapter sent.
    EXPECT_EQ(sim_unit_flash(0)[64], 64);
    EXPECT_EQ(sim_unit_flash(2)[64], 66);
    EXPECT_EQ(sim_unit_flash(1)[64], 0xFF);
    // Without an adapter the unit of the scenario's unit adapter is meant.
    EXPECT_EQ(sim_unit_blocks_stored(), 3u);
    EXPECT_EQ(sim_unit_blocks_stored(7), 0u);
}

TEST_F(SimUnitsOnTheWire, AnAdapterPulledOutByItsUnitLeavesTheOthersWorking) {
    start("adapters=2,units=each,image=none,blocks=3,a0.unplug_block=1", 2);
    EXPECT_EQ(hex(send_block(0, 0)), "AA");
    EXPECT_EQ(hex(send_block(1, 0)), "AA");

    uint8_t block[64] = {};
    hosts_[0].purge();
    hosts_[0].write(block_packet(block));
    uint8_t byte = 0;
    uint32_t got = 0;
    EXPECT_EQ(FT_Read(hosts_[0].handle, &byte, 1, &got), FT_IO_ERROR);

    EXPECT_EQ(hex(send_block(1, 1)), "AA");
    EXPECT_EQ(hex(send_block(1, 2)), "AA");
    EXPECT_EQ(hex(hosts_[1].read(1)), "DD");
    uint32_t listed = 0;
    ASSERT_EQ(FT_ListDevices(&listed, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(listed, 1u);
}

TEST_F(SimUnitsOnTheWire, AUnitOfItsOwnAnswersByItsOwnSetup) {
    start("adapters=2,units=each,image=none,blocks=3,a1.wrong_answer_block=0:58", 2);
    EXPECT_EQ(hex(send_block(0, 0)), "AA");
    EXPECT_EQ(hex(send_block(1, 0)), "58");
}

TEST(SimUnitsByName, OpeningAnAdapterBySerialNumberReachesItsUnit) {
    sim_reset(scenario_from("adapters=4,units=each,a2.raw_answer=none,a2.hamming_answer=none"));
    FT_HANDLE third = nullptr;
    char serial[] = "SIM00003";
    ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &third), FT_OK);
    SimHost host;
    host.handle = third;
    ASSERT_EQ(FT_SetBaudRate(third, 250000), FT_OK);
    ASSERT_EQ(FT_SetLatencyTimer(third, 2), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(third, 1000, 100), FT_OK);
    host.write(raw_boot_command());
    EXPECT_EQ(hex(host.read(7)), "");  // adapter 2's unit does not answer the raw command
    EXPECT_EQ(sim_unit_state(2), SimUnitState::normal);
    EXPECT_EQ(sim_unit_counters(2).raw_commands, 1u);
    EXPECT_EQ(sim_unit_counters(0).raw_commands, 0u);

    FT_HANDLE first = nullptr;
    char first_serial[] = "SIM00001";
    ASSERT_EQ(FT_OpenEx(first_serial, FT_OPEN_BY_SERIAL_NUMBER, &first), FT_OK);
    host.handle = first;
    ASSERT_EQ(FT_SetBaudRate(first, 250000), FT_OK);
    ASSERT_EQ(FT_SetLatencyTimer(first, 2), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(first, 1000, 100), FT_OK);
    host.write(raw_boot_command());
    EXPECT_EQ(hex(host.read(7)), "DE 06 ED 00 00 00 3C");
    EXPECT_EQ(sim_unit_counters(0).raw_commands, 1u);
}

TEST(SimUnitsTranscript, EachLineNamesItsAdapter) {
    sim_reset(scenario_from("adapters=2,units=each"));
    SimHost a, b;
    a.open(0);
    b.open(1);
    b.write(raw_boot_command());
    EXPECT_EQ(hex(b.read(7)), "DE 06 ED 00 00 00 3C");
    const std::string text = sim_transcript_text();
    EXPECT_NE(text.find("[1] host> 55 06 AA"), std::string::npos) << text;
    EXPECT_NE(text.find("[1] unit> DE 06 ED"), std::string::npos) << text;
    EXPECT_EQ(text.find("[0] host>"), std::string::npos) << text;
}

// Only the lines of adapters that were opened, or that come or go at a set
// time, are stepped; one that is neither has nothing to do, and the others
// still reach their events while a host waits on another adapter.
TEST(SimUnitsIdleAdapters, AnAdapterNobodyOpensStillGoesAtItsTime) {
    sim_reset(scenario_from("adapters=4,units=each,image=none,blocks=3,a1.leave=0.05"));
    SimHost host;
    host.open(0);
    sim_unplug_at(2, os_tick_us() + 30000);
    EXPECT_EQ(hex(host.read(1)), "");  // nothing comes: the read waits out its time-out
    uint32_t listed = 0;
    ASSERT_EQ(FT_ListDevices(&listed, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(listed, 2u);
    const std::string text = sim_transcript_text();
    EXPECT_NE(text.find("   0.050000 [1] unplug"), std::string::npos) << text;
    EXPECT_NE(text.find("[2] unplug"), std::string::npos) << text;
    EXPECT_EQ(text.find("[3]"), std::string::npos) << text;
    // A unit nobody flashed has its whole flash erased.
    EXPECT_EQ(sim_unit_flash(3), std::vector<uint8_t>(BLOCKS * 64, 0xFF));
}

}  // namespace
