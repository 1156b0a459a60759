// The scenario text that console tests and the demo hand to the simulator.
#include <gtest/gtest.h>

#include "sim/sim_control.h"

namespace {

// The flag is set to true beforehand, so reading false afterwards proves that parsing starts from
// the defaults and not from what the struct held. A null text is accepted just like an empty one.
TEST(SimScenarioText, EmptyTextIsTheHealthyDefault) {
    SimScenario s;
    s.unit.silent = true;
    ASSERT_TRUE(sim_scenario_from_text("", &s));
    EXPECT_FALSE(s.unit.silent);
    EXPECT_EQ(s.adapters.size(), 1u);
    EXPECT_EQ(s.unit.raw_answer, SimRawAnswer::answer1);
    EXPECT_EQ(s.unit.expected_image, firmware_image);
    ASSERT_TRUE(sim_scenario_from_text(nullptr, &s));
}

// One text carries many kinds of item. Blanks around an item are skipped, and a repeated key such
// as resend_block adds to its list instead of replacing the earlier entry.
TEST(SimScenarioText, ItemsApplyInOrder) {
    SimScenario s;
    std::string error;
    ASSERT_TRUE(sim_scenario_from_text(
        " raw_answer=2, resend_block=7:1 ,noise_ber=1e-4,seed=3,resend_block=9:forever,"
        "adapters=2,a1.fail=FT_Write:4@3x2,unit_adapter=1,a0.open_handle=ones,a1.com_port=12,latency=off,"
        "raw_answer_delay_us=100,hamming_answer=ack_cmd:1d,ready=none,verify=EE,address=300",
        &s, &error))
        << error;
    EXPECT_EQ(s.unit.raw_answer, SimRawAnswer::answer2);
    ASSERT_EQ(s.unit.block_faults.size(), 2u);
    EXPECT_EQ(s.unit.block_faults[0].block, 7u);
    EXPECT_EQ(s.unit.block_faults[0].times, 1u);
    // "forever" is stored as times 0, so 0 cannot also mean "no times"; the text
    // "resend_block=3:0" is refused in the list further down.
    EXPECT_EQ(s.unit.block_faults[1].times, 0u);
    // One noise_ber item sets the error rate of both directions.
    EXPECT_DOUBLE_EQ(s.noise_ber_to_unit, 1e-4);
    EXPECT_DOUBLE_EQ(s.noise_ber_to_host, 1e-4);
    EXPECT_EQ(s.seed, 3u);
    ASSERT_EQ(s.adapters.size(), 2u);
    ASSERT_EQ(s.adapters[1].faults.size(), 1u);
    // "FT_Write:4@3x2" reads as status 4, from call 3 on, for 2 calls: writes 3 and 4 of adapter 1
    // fail.
    EXPECT_EQ(s.adapters[1].faults[0].function, "FT_Write");
    EXPECT_EQ(s.adapters[1].faults[0].status, 4u);
    EXPECT_EQ(s.adapters[1].faults[0].first_call, 3u);
    EXPECT_EQ(s.adapters[1].faults[0].calls, 2u);
    EXPECT_EQ(s.adapters[0].open_handle, SimOpenHandle::all_ones);
    EXPECT_EQ(s.adapters[0].com_port, 0) << "the default: 3 + its number";
    EXPECT_EQ(s.adapters[1].com_port, 12);
    EXPECT_EQ(s.unit_adapter, 1u);
    EXPECT_EQ(s.latency_ms, 0);
    EXPECT_EQ(s.unit.raw_answer_delay_us, 100u);
    // "ack_cmd:1d" fills two fields, the kind of answer and the command byte it carries. The byte
    // is hexadecimal in either case.
    EXPECT_EQ(s.unit.hamming_answer, SimHammingAnswer::ack_other_command);
    EXPECT_EQ(s.unit.ack_command, 0x1D);
    EXPECT_EQ(s.unit.ready_byte, SIM_NO_BYTE);
    EXPECT_EQ(s.unit.verify_byte, 0xEE);
    // The address is read as decimal, unlike the hexadecimal verify=EE. It may exceed one byte,
    // but 70000, past 16 bits, is refused below.
    EXPECT_EQ(s.unit.address, 300);
}

TEST(SimScenarioText, PurgeReachAndStrayBytes) {
    SimScenario s;
    EXPECT_EQ(s.purge_reach, SimPurgeReach::chip);
    EXPECT_EQ(s.unit.stray_after_answer, SIM_NO_BYTE);
    EXPECT_EQ(s.unit.stray_after_ready, SIM_NO_BYTE);
    std::string error;
    ASSERT_TRUE(
        sim_scenario_from_text("purge_reach=host,stray_after_answer=7F:15000,stray_after_ready=03:1500", &s, &error))
        << error;
    EXPECT_EQ(s.purge_reach, SimPurgeReach::host);
    // The part before the colon is a hexadecimal byte, the part after it a decimal delay in
    // microseconds.
    EXPECT_EQ(s.unit.stray_after_answer, 0x7F);
    EXPECT_EQ(s.unit.stray_after_answer_us, 15000u);
    EXPECT_EQ(s.unit.stray_after_ready, 0x03);
    EXPECT_EQ(s.unit.stray_after_ready_us, 1500u);
    // The struct still holds host from the text before, so chip can only come from this parse.
    ASSERT_TRUE(sim_scenario_from_text("purge_reach=chip", &s));
    EXPECT_EQ(s.purge_reach, SimPurgeReach::chip);
}

TEST(SimScenarioText, CustomRawAnswerBytes) {
    SimScenario s;
    // A list of hexadecimal bytes selects the custom answer by itself. The last byte is 0x3D, one
    // more than the 0x3C that closes the accepted answer 1.
    ASSERT_TRUE(sim_scenario_from_text("raw_answer=DE:06:ED:00:00:00:3D", &s));
    EXPECT_EQ(s.unit.raw_answer, SimRawAnswer::custom);
    EXPECT_EQ(s.unit.raw_answer_bytes, (std::vector<uint8_t>{0xDE, 0x06, 0xED, 0x00, 0x00, 0x00, 0x3D}));
}

class SimScenarioRefused : public ::testing::TestWithParam<const char*> {};

// A refusal has to return false and also fill in the error. What the scenario holds afterwards is
// not checked, so callers should not count on it.
TEST_P(SimScenarioRefused, WithAReason) {
    SimScenario s;
    std::string error;
    EXPECT_FALSE(sim_scenario_from_text(GetParam(), &s, &error));
    EXPECT_FALSE(error.empty());
}

// Several entries sit one step past an accepted value: unit_adapter=2 with adapters numbered 0 and
// 1, com_port=256, a seed of 2 to the power 64, and a leave time equal to the appear time. Each
// text should have just one reason to be refused, or a lost check could hide behind another.
INSTANTIATE_TEST_SUITE_P(
    BadItems, SimScenarioRefused,
    ::testing::Values("colour=blue", "silent", "seed=-1", "seed=99999999999999999999999", "noise_ber=2",
                      "noise_ber=nan", "raw_answer=DE:", "raw_answer=DEF", "resend_block=x:1", "resend_block=3:0",
                      "fail=FT_Nothing:4", "fail=FT_Write:0", "fail=FT_Write:4@0", "a99.fail=FT_Write:4",
                      "adapters=2,unit_adapter=2", "address=70000", "hamming_answer=junk:0", "blocks=100000",
                      "break_block=3:1", "open_handle=maybe", "com_port=0", "com_port=256", "com_port=COM3",
                      "purge_reach=kernel", "purge_reach=", "stray_after_ready=03", "stray_after_ready=303:10",
                      "stray_after_answer=:10", "stray_after_answer=00:-1",
                      // Numbers are digits only: no sign, inner blank or prefix, nothing past 64 bits.
                      "seed=+1", "seed=1 2", "seed=18446744073709551616", "blocks=0x10", "ready=0x", "ready=+A",
                      "ready=0x-1", "verify=G0",
                      // Times of adapters that come and go: seconds, up to six decimals, leaving after appearing.
                      "appear=-1", "appear=1.", "appear=.5", "appear=1.1234567", "leave=1000001", "leave=soon",
                      "a1.appear=2,a1.leave=2", "appear=3,leave=1", "settle=-1", "a1.settle=later"));

TEST(SimScenarioText, AdaptersThatComeAndGo) {
    SimScenario s;
    std::string error;
    ASSERT_TRUE(sim_scenario_from_text("appear=0.25,settle=1.5,a2.appear=999999.999999,a2.leave=1000000", &s, &error))
        << error;
    // Naming a2 makes the list grow to three adapters, while keys without a prefix go to adapter
    // 0. Adapter 1 only fills the gap and keeps its defaults.
    ASSERT_EQ(s.adapters.size(), 3u);
    EXPECT_EQ(s.adapters[0].appear_us, 250000u);
    EXPECT_EQ(s.adapters[0].settle_us, 1500000u);
    EXPECT_EQ(s.adapters[2].settle_us, 0u);
    EXPECT_EQ(s.adapters[0].leave_us, 0u);
    EXPECT_EQ(s.adapters[1].appear_us, 0u);
    // Seconds become whole microseconds without rounding: 999999.999999 gives 999999999999, which
    // needs more than 32 bits.
    EXPECT_EQ(s.adapters[2].appear_us, 999999999999u);
    EXPECT_EQ(s.adapters[2].leave_us, 1000000000000u);
    // The first item that concerns an adapter's coming or going is handed back as written, with or
    // without a prefix; silent=no is passed over.
    EXPECT_EQ(sim_scenario_adapter_item("silent=no,a0.leave=3"), "a0.leave=3");
    EXPECT_EQ(sim_scenario_adapter_item("appear=3"), "appear=3");
}

// The edges of the numbers that are taken.
TEST(SimScenarioText, NumbersAtTheirEdges) {
    SimScenario s;
    std::string error;
    // The seed is 2 to the power 64 less 1, the largest that fits. Byte values may have a 0x
    // prefix or none, and letters of either case.
    ASSERT_TRUE(sim_scenario_from_text("seed=18446744073709551615,ready=0xfE,verify=0A", &s, &error)) << error;
    EXPECT_EQ(s.seed, UINT64_MAX);
    EXPECT_EQ(s.unit.ready_byte, 0xFE);
    EXPECT_EQ(s.unit.verify_byte, 0x0A);
}

}  // namespace
