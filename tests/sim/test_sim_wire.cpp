// The simulated line: byte times, adapter latency, purge, read time-out,
// the unit's boot answers and their timing, and repeatable noise.
#include <gtest/gtest.h>

#include "tests/sim/sim_host.h"

namespace {

constexpr uint64_t BYTE_US = 40;       // 10 bits at 250000 baud
constexpr uint64_t LATENCY_US = 2000;  // the latency timer the host sets

std::string boot_line() { return "host> " + hex(raw_boot_command()); }

TEST(SimWire, RawBootCommandIsAnsweredThenTheReadyByteComesAfterTheHostsCleanUp) {
    sim_reset(sim_default_scenario());
    SimHost host;
    host.open();
    host.write(raw_boot_command());

    // The answer: 7 bytes to the unit, its 5 ms, 7 bytes back, the latency.
    EXPECT_EQ(host.read(7), (Bytes{0xDE, 0x06, 0xED, 0x00, 0x00, 0x00, 0x3C}));
    EXPECT_EQ(os_tick_us(), 7 * BYTE_US + 5000 + 7 * BYTE_US + LATENCY_US);

    // The host waits 20 ms before its read and then clears what else came;
    // the ready byte must still be to come.
    os_sleep_until_us(20000 + 1000);
    EXPECT_EQ(host.available(), 0u);

    EXPECT_EQ(host.read(1), Bytes{0x03});
    const uint64_t answer_sent = 7 * BYTE_US + 5000 + 7 * BYTE_US;
    EXPECT_EQ(os_tick_us(), answer_sent + 50000 + BYTE_US + LATENCY_US);
    EXPECT_EQ(sim_unit_state(), SimUnitState::bootloader);

    EXPECT_EQ(sim_transcript_text(),
              "   0.000000 open\n"
              "   0.000000 " +
                  boot_line() +
                  "\n"
                  "   0.005280 unit> DE 06 ED 00 00 00 3C\n"
                  "   0.055560 unit> 03\n");
}

TEST(SimWire, PacketTakesItsWireTimeAndTheAnswerItsLatency) {
    sim_reset(sim_default_scenario());
    SimHost host;
    host.open();
    host.reset_into_bootloader();

    const uint8_t block[64] = {};
    const uint64_t t0 = os_tick_us();
    host.write(block_packet(block));
    EXPECT_EQ(host.read(1), Bytes{0xAA});
    // 68 bytes take 2.72 ms to the unit; the answer byte 40 us back, then 2 ms.
    EXPECT_EQ(os_tick_us() - t0, 2720u + BYTE_US + LATENCY_US);
}

TEST(SimWire, ReadWithNothingToComeReturnsShortAfterItsTimeOut) {
    sim_reset(scenario_from("silent=yes"));
    SimHost host;
    host.open();
    host.write(raw_boot_command());
    const uint64_t t0 = os_tick_us();
    EXPECT_TRUE(host.read(7).empty());
    EXPECT_EQ(os_tick_us() - t0, 1000000u);
}

TEST(SimWire, InstantScenarioHasNoWireTimeAndNoLatency) {
    sim_reset(scenario_from("wire=off,latency=off"));
    SimHost host;
    host.open();
    host.reset_into_bootloader();
    const uint8_t block[64] = {};
    const uint64_t t0 = os_tick_us();
    host.write(block_packet(block));
    EXPECT_EQ(host.read(1), Bytes{0xAA});
    EXPECT_EQ(os_tick_us(), t0);
}

// A purge that reaches into the chip (the vendor's driver) drops what has
// arrived at the adapter, readable or not yet; one that reaches only the
// host's buffers (tcflush on Linux) drops only what is readable. A byte still
// on the line survives either, and is read afterwards.
struct PurgeCase {
    const char* when;
    const char* reach;        // purge_reach
    uint64_t purge_after_us;  // after the packet was written
    bool answer_survives;
};

class SimPurge : public ::testing::TestWithParam<PurgeCase> {};

TEST_P(SimPurge, DropsWhatItReaches) {
    sim_reset(scenario_from((std::string("purge_reach=") + GetParam().reach).c_str()));
    SimHost host;
    host.open();
    host.reset_into_bootloader();
    const uint8_t block[64] = {};
    const uint64_t t0 = os_tick_us();
    host.write(block_packet(block));
    os_sleep_until_us(t0 + GetParam().purge_after_us);
    host.purge();
    EXPECT_EQ(host.read(1), GetParam().answer_survives ? Bytes{0xAA} : Bytes{});
}

// The unit sends the answer at 2720 us; it is on the line until 2760 us and
// readable from 4760 us.
INSTANTIATE_TEST_SUITE_P(Timing, SimPurge,
                         ::testing::Values(PurgeCase{"packet_still_on_the_line", "chip", 1000, true},
                                           PurgeCase{"answer_on_the_line", "chip", 2740, true},
                                           PurgeCase{"answer_arrived_not_yet_readable", "chip", 3000, false},
                                           PurgeCase{"answer_readable", "chip", 5000, false},
                                           PurgeCase{"packet_still_on_the_line", "host", 1000, true},
                                           PurgeCase{"answer_on_the_line", "host", 2740, true},
                                           PurgeCase{"answer_arrived_not_yet_readable", "host", 3000, true},
                                           PurgeCase{"answer_just_readable", "host", 4760, false},
                                           PurgeCase{"answer_readable", "host", 5000, false}),
                         [](const auto& info) { return std::string(info.param.reach) + "_" + info.param.when; });

// The adapter's reset (FT_ResetDevice) reaches as far as its purge.
TEST(SimWire, ResetDeviceReachesAsFarAsPurge) {
    for (const char* reach : {"chip", "host"}) {
        sim_reset(scenario_from((std::string("purge_reach=") + reach).c_str()));
        SimHost host;
        host.open();
        host.reset_into_bootloader();
        const uint8_t block[64] = {};
        const uint64_t t0 = os_tick_us();
        host.write(block_packet(block));
        os_sleep_until_us(t0 + 3000);
        ASSERT_EQ(FT_ResetDevice(host.handle), FT_OK);
        EXPECT_EQ(host.read(1), std::string(reach) == "host" ? Bytes{0xAA} : Bytes{}) << reach;
    }
}

// RTS is released at open and at close, as the Linux backend leaves it: a
// unit held in reset when the host lets go starts its bootloader.
TEST(SimWire, CloseReleasesRtsAndTheUnitStarts) {
    sim_reset(sim_default_scenario());
    SimHost host;
    host.open();
    ASSERT_EQ(FT_SetRts(host.handle), FT_OK);
    os_sleep_ms(10);
    EXPECT_EQ(sim_unit_state(), SimUnitState::held_in_reset);
    ASSERT_EQ(FT_Close(host.handle), FT_OK);
    EXPECT_EQ(sim_unit_state(), SimUnitState::starting);
    EXPECT_EQ(sim_transcript_text(SimTranscriptOptions{false, false}), "open\nrts on\nrts off\nclose\n");

    // Opened again, RTS is released: the unit's bootloader comes up and says so.
    host.open();
    EXPECT_EQ(host.read(1), Bytes{0x03});
    EXPECT_EQ(sim_unit_state(), SimUnitState::bootloader);
    ASSERT_EQ(FT_Close(host.handle), FT_OK);
    EXPECT_EQ(sim_transcript_text(SimTranscriptOptions{false, false}),
              "open\nrts on\nrts off\nclose\nopen\nunit> 03\nclose\n");
}

constexpr int NOISY_BLOCKS = 20;

// Block k of the noisy run: bytes k * 64 + i.
Bytes noisy_block(int k) {
    Bytes block(64);
    for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(k * 64 + i);
    return block;
}

// Sends each block once, whatever the unit answers.
std::string noisy_run(const char* scenario) {
    sim_reset(scenario_from(scenario));
    SimHost host;
    host.open();
    host.reset_into_bootloader();
    for (int k = 0; k < NOISY_BLOCKS; ++k) {
        host.purge();
        host.write(block_packet(noisy_block(k).data()));
        host.read(1);
    }
    return sim_transcript_text();
}

TEST(SimWire, NoiseIsRepeatableFromItsSeed) {
    const std::string first = noisy_run("noise_ber=2e-3,seed=3");
    EXPECT_EQ(noisy_run("noise_ber=2e-3,seed=3"), first);
    EXPECT_NE(noisy_run("noise_ber=2e-3,seed=4"), first);
    EXPECT_NE(first.find('*'), std::string::npos) << "some byte was damaged";
    // Damaged packets were refused, and every block the unit kept is sound:
    // one of the blocks sent, whole, in the order sent (a refused block is
    // not sent again here, so the next one takes its place), and nothing
    // past the blocks it kept was written.
    noisy_run("noise_ber=2e-3,seed=3");
    EXPECT_GT(sim_unit_counters().damaged_packets, 0u);
    const std::vector<uint8_t>& flash = sim_unit_flash();
    const uint32_t kept = sim_unit_counters().packets_accepted;
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, static_cast<uint32_t>(NOISY_BLOCKS)) << "no packet was refused";
    int next = 0;
    for (uint32_t b = 0; b < kept; ++b) {
        const Bytes stored(flash.begin() + b * 64, flash.begin() + (b + 1) * 64);
        while (next < NOISY_BLOCKS && stored != noisy_block(next)) ++next;
        ASSERT_LT(next, NOISY_BLOCKS) << "stored block " << b
                                      << " is none of the blocks sent, in order: " << hex(stored);
        ++next;
    }
    for (size_t i = kept * 64; i < flash.size(); ++i) ASSERT_EQ(flash[i], 0xFF) << "byte " << i;
}

TEST(SimWire, DifferentLineSpeedIsNotHeard) {
    sim_reset(sim_default_scenario());
    SimHost host;
    host.open();
    ASSERT_EQ(FT_SetBaudRate(host.handle, 115200), FT_OK);
    host.write(raw_boot_command());
    EXPECT_TRUE(host.read(7).empty());
    EXPECT_EQ(sim_unit_counters().raw_commands, 0u);
    EXPECT_NE(sim_transcript_text(SimTranscriptOptions{false, false}).find("(lost)"), std::string::npos);
}

}  // namespace
