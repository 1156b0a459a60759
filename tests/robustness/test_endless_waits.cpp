// The two waits the protocol leaves open-ended: a bootloader that keeps
// answering 0x55 makes the engine resend the same packet for as long as it
// does so, and a unit that keeps sending bytes other than the awaited ones
// keeps the Hamming answer loop reading. Neither is cut short (each single
// wait is bounded by the read time-out, the loop as a whole is not); once the
// unit stops, the run ends normally. The virtual time per round shows what
// such a unit costs the operator; it goes to standard output for the CI log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "status/status_codes.h"
#include "tests/robustness/figures.h"
#include "tests/robustness/flash_outcome.h"

namespace {

// One resend round trip at 250000 baud: the 68-byte packet (2.72 ms), the
// answer byte (40 us) and the adapter's 2 ms latency.
constexpr double RESEND_ROUND_MS = 4.76;
// One junk byte on the line.
constexpr double JUNK_BYTE_MS = 0.04;

TEST(EndlessWaits, ResendsGoOnAsLongAsTheBootloaderAsksThenTheRunSucceeds) {
    const FlashOutcome healthy = flash_once(scenario_of(""));
    ASSERT_EQ(healthy.status, VX_OK);

    constexpr uint32_t resends = 5000;
    const FlashOutcome o = flash_once(scenario_of("resend_block=490:" + std::to_string(resends)));
    EXPECT_EQ(o.status, VX_OK) << o.status_text;
    EXPECT_TRUE(o.flash_matches);
    EXPECT_EQ(o.counters.resends_asked, resends);
    EXPECT_EQ(o.counters.packets, 981u + resends);

    const double per_round = static_cast<double>(o.virtual_ms - healthy.virtual_ms) / resends;
    char table[160];
    std::snprintf(table, sizeof table,
                  "resend loop: %u resends of block 490 took %.3f virtual s more than a healthy run: %.3f ms each\n",
                  resends, static_cast<double>(o.virtual_ms - healthy.virtual_ms) / 1000.0, per_round);
    publish_figures("endless_wait_resend", table);
    RecordProperty("resend_round_virtual_us", static_cast<int>(per_round * 1000.0));
    EXPECT_NEAR(per_round, RESEND_ROUND_MS, 0.01);
}

TEST(EndlessWaits, JunkKeepsTheAnswerLoopReadingThenSilenceEndsItAfterOneTimeOut) {
    const FlashOutcome silent = flash_once(scenario_of("raw_answer=none,hamming_answer=none"));
    ASSERT_EQ(silent.status, ERR_FTDI_READ_LESS_DATA);

    constexpr uint32_t junk = 20000;
    const FlashOutcome o = flash_once(scenario_of("raw_answer=none,hamming_answer=junk:" + std::to_string(junk)));
    EXPECT_EQ(o.status, ERR_FTDI_READ_LESS_DATA);
    EXPECT_EQ(o.status_text, "SendCommandBoot() > ReceiveAnswerBoot ... SendCommandBoot_Hamming()");
    EXPECT_FALSE(o.flash_matches);

    // The loop read every junk byte and then waited one read time-out, as
    // after a silent unit: the difference is the junk's time on the line.
    const double per_byte = static_cast<double>(o.virtual_ms - silent.virtual_ms) / junk;
    char table[160];
    std::snprintf(table, sizeof table,
                  "Hamming answer loop: %u junk bytes held it %.3f virtual s longer than silence: %.3f ms each\n", junk,
                  static_cast<double>(o.virtual_ms - silent.virtual_ms) / 1000.0, per_byte);
    publish_figures("endless_wait_junk", table);
    RecordProperty("junk_byte_virtual_us", static_cast<int>(per_byte * 1000.0));
    EXPECT_NEAR(per_byte, JUNK_BYTE_MS, 0.001);
}

TEST(EndlessWaits, JunkInFrontOfTheAcknowledgementIsReadThroughThenTheRunSucceeds) {
    const FlashOutcome o = flash_once(scenario_of("raw_answer=none,junk_before_ack=20000"));
    EXPECT_EQ(o.status, VX_OK) << o.status_text;
    EXPECT_TRUE(o.flash_matches);
}

TEST(EndlessWaits, JunkSlowerThanTheReadTimeOutEndsTheLoopAtTheFirstGap) {
    const FlashOutcome o =
        flash_once(scenario_of("raw_answer=none,hamming_answer=junk:forever,junk_interval_us=1001000"));
    EXPECT_EQ(o.status, ERR_FTDI_READ_LESS_DATA);
    EXPECT_LT(o.virtual_ms, 5000u);
}

}  // namespace
