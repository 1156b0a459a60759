// The scripted unit: it ignores the protocol and answers every host write,
// and every release of RTS, with the next counted piece of its script.
#include <gtest/gtest.h>

#include "tests/sim/sim_host.h"

namespace {

SimScenario scripted(const Bytes& script) {
    SimScenario s = sim_default_scenario();
    s.unit.scripted = true;
    s.unit.scripted_answers = script;
    return s;
}

TEST(SimScripted, EachWriteIsAnsweredWithTheNextCountedPiece) {
    // count 2: AA BB; count 0: nothing; count 1: 03; then the script is used up.
    sim_reset(scripted({2, 0xAA, 0xBB, 0, 1, 0x03}));
    SimHost host;
    host.open();

    host.write(raw_boot_command());  // not taken for a boot command
    EXPECT_EQ(host.read(2), (Bytes{0xAA, 0xBB}));
    host.write({0x01});
    EXPECT_EQ(host.read(1), Bytes{}) << "count 0 sends nothing";
    host.write({0x02, 0x03});
    EXPECT_EQ(host.read(1), Bytes{0x03});
    host.write({0x04});
    EXPECT_EQ(host.read(1), Bytes{}) << "a used-up script leaves the unit silent";

    EXPECT_EQ(sim_unit_counters().raw_commands, 0u);
    EXPECT_EQ(sim_unit_state(), SimUnitState::normal);
}

TEST(SimScripted, TopBitOfTheCountAddsAPiece50MsLater) {
    // The raw boot answer now, the ready byte after the host has read it.
    sim_reset(scripted({0x87, 0xDE, 0x06, 0xED, 0x00, 0x00, 0x00, 0x3C, 0x01, 0x03}));
    SimHost host;
    host.open();
    host.write(raw_boot_command());
    os_sleep_ms(20);
    EXPECT_EQ(host.read(7), (Bytes{0xDE, 0x06, 0xED, 0x00, 0x00, 0x00, 0x3C}));
    EXPECT_EQ(host.available(), 0u);
    os_sleep_ms(25);
    EXPECT_EQ(host.available(), 0u) << "the second piece is not due yet";
    EXPECT_EQ(host.read(1), Bytes{0x03});
}

TEST(SimScripted, CountBeyondTheScriptSendsWhatIsLeft) {
    sim_reset(scripted({100, 0x11, 0x22}));
    SimHost host;
    host.open();
    host.write({0x00});
    EXPECT_EQ(host.read(5), (Bytes{0x11, 0x22}));
}

TEST(SimScripted, ReleaseOfRtsIsAnsweredToo) {
    sim_reset(scripted({1, 0x42, 1, 0x43}));
    SimHost host;
    host.open();
    ASSERT_EQ(FT_SetRts(host.handle), FT_OK);
    ASSERT_EQ(FT_ClrRts(host.handle), FT_OK);
    EXPECT_EQ(host.read(1), Bytes{0x42});
    host.write({0x5A});
    EXPECT_EQ(host.read(1), Bytes{0x43});
}

}  // namespace
