// Fault matrix: every fault the simulated unit and adapter can show, at the
// bootloader entry and at the first, a middle and the last of the 981
// blocks, ends in its documented status and status text, within the read
// time-outs, and in a record that tells it: the stage, the outcome's word,
// the exit status, the --log line and a gang's summary line. Expected values are worked out from the failure rules of
// the bootloader entry and the block transfer.
//
// Driver call numbers in the "fail=" items count from the adapter's open,
// which purges once. On the boot-command way a run then makes:
//   FT_Purge  #2 goto_bootloader, #3 SendCommandBoot, #4 + K before block K
//   FT_Write  #1 raw boot command, #2 + K block K
//   FT_Read   #1 raw answer, #2 ready byte, #3 + K answer to block K,
//             #984 verification byte
//   FT_GetQueueStatus  #1 and #2 around the raw answer
// and on the RTS way: FT_Read #1 ready byte, #2 + K answer to block K.
// A transport read or write gives up after three failed driver calls.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/gang/gang.h"
#include "app/run/outcome_text.h"
#include "app/run/run_record.h"
#include "status/status_codes.h"
#include "tests/robustness/flash_outcome.h"

namespace {

constexpr int32_t BOOT_COMMAND = 0;  // engine mode: raw boot command, Hamming fallback
constexpr int32_t RTS_RESET = 1;     // engine mode: reset through RTS

// Status texts of the bootloader entry.
const std::string RAW_TRIED = "SendCommandBoot() > ReceiveAnswerBoot";
const std::string FALLBACK_TRIED = RAW_TRIED + " ... SendCommandBoot_Hamming()";
const std::string RAW_NOT_SENT_FALLBACK_TRIED = "SendCommandBoot() ... SendCommandBoot_Hamming()";
const std::string NO_READY = "wait for 0x03: error";
const std::string RTS_STEP = "reset_unit_hw:";

// A healthy transfer takes 981 x 5.76 ms (1 ms pause, 68 bytes at 40 us,
// the answer byte, 2 ms latency) = 5.65 s from its first block.
const std::string ELAPSED_HEALTHY = "\n\nElapsed time= 0:05";

struct FaultCase {
    const char* name;
    const char* scenario;
    int32_t mode;
    uint32_t status;
    std::string status_text;
    uint64_t max_virtual_ms = 10000;  // healthy run 5.7 s, plus a few read time-outs
};

// Names the case in test listings by its scenario.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << '"' << c.scenario << "\" mode " << c.mode; }

std::string block_text(uint32_t block, const char* what) { return "[" + std::to_string(block) + " / 981]" + what; }

// The stage a failure's status text places it at: a block's text, the
// verification, or the bootloader entry.
RunStage stage_of(const FaultCase& c) {
    if (c.status == VX_OK) return RunStage::done;
    if (c.status_text.rfind("[", 0) == 0) return RunStage::transfer;
    if (c.status == ERR_CHECKSUM || c.status_text == "Error: no verification code !") return RunStage::verification;
    return RunStage::bootloader;
}

// The advice's first line, from the case alone: what failed, where. The
// block of a transfer's failure is the one its status text names.
std::string advice_head(const FaultCase& c) {
    switch (stage_of(c)) {
        case RunStage::bootloader: return "the unit at address 5 did not come into its bootloader.";
        case RunStage::transfer: {
            const std::string block = c.status_text.substr(1, c.status_text.find(" / ") - 1);
            return "the transfer broke off at block " + block + " of 981.";
        }
        case RunStage::verification:
            return c.status == ERR_CHECKSUM ? "the unit did not confirm the image it received."
                                            : "the unit took every block but sent no verification byte.";
        default: return "";
    }
}

// Everything computed from the record: the word, the exit status, the
// --log line read back, the summary line a gang prints of it.
void expect_record_tells_it(const FlashResult& r, const FaultCase& c) {
    EXPECT_EQ(run_stage_word(r.stage_reached), std::string(run_stage_word(stage_of(c))));
    EXPECT_EQ(r.flashed(), c.status == VX_OK);
    EXPECT_STREQ(result_word(r), c.status == VX_OK ? "flashed" : "unit_failed");
    EXPECT_EQ(exit_status_of(r), c.status == VX_OK ? 0 : 1);
    EXPECT_EQ(r.stopped, StopCause::none);
    EXPECT_EQ(r.block_count, stage_of(c) == RunStage::bootloader ? 0u : 981u);
    // Every failure of the unit comes with advice: what failed and where,
    // then what to do (indented lines).
    if (c.status == VX_OK) {
        EXPECT_TRUE(r.advice.empty());
    } else {
        ASSERT_GE(r.advice.size(), 2u);
        EXPECT_EQ(r.advice[0], advice_head(c));
        for (size_t k = 1; k < r.advice.size(); ++k) EXPECT_EQ(r.advice[k].rfind("  ", 0), 0u) << r.advice[k];
    }

    FlashResult read_back;
    ASSERT_TRUE(run_record_from_json(run_record_json(r), read_back));
    EXPECT_EQ(read_back.status, r.status);
    EXPECT_EQ(read_back.stage_reached, r.stage_reached);
    EXPECT_EQ(read_back.blocks_sent, r.blocks_sent);
    EXPECT_EQ(read_back.advice, r.advice);

    GangOutcome outcome;
    outcome.name = "SIM00001";
    outcome.handed = true;
    outcome.record = read_back;
    const std::string summary = gang_summary_line(outcome, 8);
    EXPECT_EQ(summary.rfind(c.status == VX_OK ? std::string("SIM00001  flashed  ")
                                              : std::string("SIM00001  ") + status_message(c.status, "ProgramStart"),
                            0),
              0u)
        << summary;
}

class FaultMatrix : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, EndsInItsDocumentedStatusAndText) {
    const FaultCase& c = GetParam();
    const FlashOutcome o = flash_once(scenario_of(c.scenario), c.mode);

    EXPECT_STREQ(bare_status_name(o.status).c_str(), bare_status_name(c.status).c_str());
    EXPECT_EQ(o.status_text, c.status_text);
    EXPECT_LT(o.virtual_ms, c.max_virtual_ms) << "virtual ms";
    if (o.status == VX_OK) {
        EXPECT_TRUE(o.flash_matches) << "success must mean the image is in the flash";
    }
    expect_record_tells_it(o.record, c);
}

const FaultCase kEntryCases[] = {
    // The unit never answers.
    {"Silent", "silent=yes", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA, FALLBACK_TRIED},
    {"SilentRts", "silent=yes", RTS_RESET, ERR_FTDI_READ_LESS_DATA, NO_READY},
    // Answers to the raw boot command.
    {"RawAnswer2", "raw_answer=2", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"RawNoneHammingNone", "raw_answer=none,hamming_answer=none", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA,
     FALLBACK_TRIED},
    {"RawWrongHammingNone", "raw_answer=01:02:03:04:05:06:07,hamming_answer=none", BOOT_COMMAND,
     ERR_FTDI_READ_LESS_DATA, "OK= FALSE | Rx= 01:02:03:04:05:06:07: ... SendCommandBoot_Hamming()"},
    {"RawWrongHammingAck", "raw_answer=01:02:03:04:05:06:07", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"RawShortHammingNone", "raw_answer=DE:06:ED,hamming_answer=none", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA,
     FALLBACK_TRIED},
    {"RawShortHammingAck", "raw_answer=DE:06:ED", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    // Answers to the Hamming boot frame.
    {"HammingAck", "raw_answer=none", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"Hamming03", "raw_answer=none,hamming_answer=03", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"Hamming55", "raw_answer=none,hamming_answer=55", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"HammingBreak", "raw_answer=none,hamming_answer=BB", BOOT_COMMAND, CMD_RESPONSE_COMMAND_FAILED, FALLBACK_TRIED},
    {"HammingReplyFrame", "raw_answer=none,hamming_answer=reply", BOOT_COMMAND, ERR_COMMAND_RESPONSE, FALLBACK_TRIED},
    {"HammingAckOtherCommand", "raw_answer=none,hamming_answer=ack_cmd:1D", BOOT_COMMAND, ERR_COMMAND_RESPONSE,
     FALLBACK_TRIED},
    {"HammingJunkThenSilence", "raw_answer=none,hamming_answer=junk:300", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA,
     FALLBACK_TRIED},
    {"HammingJunkBeforeAck", "raw_answer=none,junk_before_ack=40", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"HammingOtherAddress", "raw_answer=none,address=7", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA, FALLBACK_TRIED},
    {"HammingOwnAddress", "raw_answer=none,address=5", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    // The ready byte.
    {"ReadyNone", "ready=none", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA, NO_READY},
    {"ReadyNoneRts", "ready=none", RTS_RESET, ERR_FTDI_READ_LESS_DATA, NO_READY},
    {"ReadyOther", "ready=42", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"RtsWithoutRawAnswer", "raw_answer=none", RTS_RESET, VX_OK, ELAPSED_HEALTHY},
};
INSTANTIATE_TEST_SUITE_P(Entry, FaultMatrix, testing::ValuesIn(kEntryCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

const FaultCase kBlockCases[] = {
    {"BreakFirst", "break_block=0", BOOT_COMMAND, CMD_RESPONSE_UNSUCCESS, block_text(0, " Communication break !")},
    {"BreakMiddle", "break_block=490", BOOT_COMMAND, CMD_RESPONSE_UNSUCCESS, block_text(490, " Communication break !")},
    {"BreakLast", "break_block=980", BOOT_COMMAND, CMD_RESPONSE_UNSUCCESS, block_text(980, " Communication break !")},
    {"WrongAnswerFirst", "wrong_answer_block=0:58", BOOT_COMMAND, ERR_COMMAND_RESPONSE,
     block_text(0, ": Wrong ACK: X | 88 | 0x58")},
    {"WrongAnswerMiddle", "wrong_answer_block=490:58", BOOT_COMMAND, ERR_COMMAND_RESPONSE,
     block_text(490, ": Wrong ACK: X | 88 | 0x58")},
    {"WrongAnswerLast", "wrong_answer_block=980:58", BOOT_COMMAND, ERR_COMMAND_RESPONSE,
     block_text(980, ": Wrong ACK: X | 88 | 0x58")},
    // 0x03 counts as 0xAA after the first block only; later it is a wrong
    // answer, shown as '.' because it is not printable.
    {"ReadyAnswerFirst", "ready_answer_block=0", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"ReadyAnswerMiddle", "ready_answer_block=490", BOOT_COMMAND, ERR_COMMAND_RESPONSE,
     block_text(490, ": Wrong ACK: . | 3 | 0x3")},
    {"ReadyAnswerLast", "ready_answer_block=980", BOOT_COMMAND, ERR_COMMAND_RESPONSE,
     block_text(980, ": Wrong ACK: . | 3 | 0x3")},
    {"NoAnswerFirst", "no_answer_block=0", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA, block_text(0, " No ACK.")},
    {"NoAnswerMiddle", "no_answer_block=490", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA, block_text(490, " No ACK.")},
    {"NoAnswerLast", "no_answer_block=980", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA, block_text(980, " No ACK.")},
    {"UnplugFirst", "unplug_block=0", BOOT_COMMAND, ERR_FTDI_READ, block_text(0, " No ACK.")},
    {"UnplugMiddle", "unplug_block=490", BOOT_COMMAND, ERR_FTDI_READ, block_text(490, " No ACK.")},
    {"UnplugLast", "unplug_block=980", BOOT_COMMAND, ERR_FTDI_READ, block_text(980, " No ACK.")},
    {"ResendFirst", "resend_block=0:3", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"ResendMiddle", "resend_block=490:3", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"ResendLast", "resend_block=980:3", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"ResendMiddleRts", "resend_block=490:3", RTS_RESET, VX_OK, ELAPSED_HEALTHY},
    // The verification byte.
    {"VerifyWrong", "verify=EE", BOOT_COMMAND, ERR_CHECKSUM, ELAPSED_HEALTHY},
    {"VerifyNone", "verify=none", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA, "Error: no verification code !"},
    // Slow flash writes: 1.5 ms more per block (981 x 7.26 ms = 7.12 s); an
    // answer 990 ms after each packet still comes 4 ms inside the read
    // time-out (981 x 995.76 ms = 16 min 16 s); one after 1 s does not.
    {"FlashWriteSlow", "flash_write_us=1500", BOOT_COMMAND, VX_OK, "\n\nElapsed time= 0:07", 12000},
    {"FlashWriteJustInTime", "flash_write_us=990000", BOOT_COMMAND, VX_OK, "\n\nElapsed time= 16:16", 1000000},
    {"FlashWriteTooSlow", "flash_write_us=1000000", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA, block_text(0, " No ACK.")},
};
INSTANTIATE_TEST_SUITE_P(Blocks, FaultMatrix, testing::ValuesIn(kBlockCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

const FaultCase kDriverCases[] = {
    // FT_Write: the raw command, then blocks; two failures in a row are retried away.
    {"WriteRawCommand", "fail=FT_Write:4@1x3", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"WriteEveryCall", "fail=FT_Write:4", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA, RAW_NOT_SENT_FALLBACK_TRIED},
    {"WriteFirstBlock", "fail=FT_Write:4@2x3", BOOT_COMMAND, ERR_FTDI_WRITE, block_text(0, " Block  not sent.")},
    {"WriteMiddleBlock", "fail=FT_Write:4@492x3", BOOT_COMMAND, ERR_FTDI_WRITE, block_text(490, " Block  not sent.")},
    {"WriteLastBlock", "fail=FT_Write:4@982x3", BOOT_COMMAND, ERR_FTDI_WRITE, block_text(980, " Block  not sent.")},
    {"WriteMiddleBlockTwice", "fail=FT_Write:4@492x2", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    // FT_Read. A lost raw answer sends the Hamming frame to a unit already
    // starting its bootloader: the answer loop takes the ready byte, and the
    // wait for the ready byte then runs into the read time-out.
    {"ReadRawAnswer", "fail=FT_Read:4@1x3", BOOT_COMMAND, ERR_FTDI_READ_LESS_DATA, NO_READY},
    {"ReadReadyByte", "fail=FT_Read:4@2x3", BOOT_COMMAND, ERR_FTDI_READ, NO_READY},
    {"ReadReadyByteRts", "fail=FT_Read:4@1x3", RTS_RESET, ERR_FTDI_READ, NO_READY},
    {"ReadFirstBlock", "fail=FT_Read:4@3x3", BOOT_COMMAND, ERR_FTDI_READ, block_text(0, " No ACK.")},
    {"ReadMiddleBlock", "fail=FT_Read:4@493x3", BOOT_COMMAND, ERR_FTDI_READ, block_text(490, " No ACK.")},
    {"ReadLastBlock", "fail=FT_Read:4@983x3", BOOT_COMMAND, ERR_FTDI_READ, block_text(980, " No ACK.")},
    {"ReadVerification", "fail=FT_Read:4@984x3", BOOT_COMMAND, ERR_FTDI_READ, "Error: no verification code !"},
    {"ReadMiddleBlockTwice", "fail=FT_Read:4@493x2", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    // FT_Purge: only the purge in front of the Hamming frame is looked at.
    {"PurgeAfterOpen", "fail=FT_Purge:4@2x0", BOOT_COMMAND, VX_FT_IO_ERROR, RAW_NOT_SENT_FALLBACK_TRIED},
    {"PurgeBeforeRawCommand", "fail=FT_Purge:4@3", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"PurgeFromFirstBlock", "fail=FT_Purge:4@4x0", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    {"PurgeMiddleBlock", "fail=FT_Purge:4@494", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    // FT_GetQueueStatus only feeds traces and the drain after the raw answer.
    {"QueueStatusEveryCall", "fail=FT_GetQueueStatus:4", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
    // RTS: used on the RTS way only.
    {"SetRts", "fail=FT_SetRts:2", RTS_RESET, VX_FT_DEVICE_NOT_FOUND, RTS_STEP},
    {"ClrRts", "fail=FT_ClrRts:4", RTS_RESET, VX_FT_IO_ERROR, RTS_STEP},
    {"SetRtsUnused", "fail=FT_SetRts:2", BOOT_COMMAND, VX_OK, ELAPSED_HEALTHY},
};
INSTANTIATE_TEST_SUITE_P(Driver, FaultMatrix, testing::ValuesIn(kDriverCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
