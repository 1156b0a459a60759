// The console, line for line, for every outcome of a flashing run: the
// programme runs as a subprocess against the simulated unit on the virtual
// clock, and its output is compared with files that read as the operator
// sees them (tests/app/expected/).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/app/console_run.h"

namespace {

std::string with_build_settings(std::string text) {
    const std::pair<std::string, std::string> settings[] = {{"@SDK_URL@", TARVO_SDK_URL},
                                                            {"@VERSION@", TARVO_FIRMWARE_VERSION}};
    for (const auto& [key, value] : settings)
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

struct ConsoleCase {
    const char* expected;  // file name in tests/app/expected/, without .txt
    std::vector<std::string> args;
    const char* scenario;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.expected << " [" << c.scenario << "]"; }

class Console : public testing::TestWithParam<ConsoleCase> {};

TEST_P(Console, PrintsExactlyTheExpectedLines) {
    const ConsoleCase& c = GetParam();
    const ConsoleRun run = run_console(c.args, c.scenario);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, with_build_settings(expected_output(c.expected)));
}

const ConsoleCase kAddressCases[] = {
    {"no_adapter_address_none", {}, "adapters=0"},
    {"no_adapter_address_12abc", {"12abc"}, "adapters=0"},
    {"no_adapter_address_abc", {"abc"}, "adapters=0"},
    {"no_adapter_address_minus3", {"-3", "ignored"}, "adapters=0"},
    {"no_adapter_address_above_range", {"99999999999"}, "adapters=0"},
    {"no_adapter_address_below_range", {"-99999999999"}, "adapters=0"},
};
INSTANTIATE_TEST_SUITE_P(Address, Console, testing::ValuesIn(kAddressCases),
                         [](const testing::TestParamInfo<ConsoleCase>& info) {
                             return std::string(info.param.expected);
                         });

const ConsoleCase kOutcomeCases[] = {
    // open stage
    {"open_refused", {"5"}, "fail=FT_Open:3"},
    {"configuration_refused_baud", {"5"}, "fail=FT_SetBaudRate:7"},
    {"open_second_adapter_after_first_refuses", {"5"}, "adapters=2,unit_adapter=1,fail=FT_SetBaudRate:7"},
    // success by each way into the bootloader
    {"success", {"5"}, ""},
    {"success", {"5"}, "raw_answer=2"},
    {"success", {"5"}, "raw_answer=none"},
    {"success", {"5"}, "ready=42"},
    {"success", {"5"}, "resend_block=7:1"},
    // the classic form: any argument after the address that asks for nothing is ignored
    {"success", {"5", "anything"}, ""},
    {"success", {"5", "-3"}, ""},
    // bootloader entry failures
    {"silent_unit", {"5"}, "silent=yes"},
    {"wrong_raw_answer_then_silent_hamming", {"5"}, "raw_answer=01:02:03:04:05:06:07,hamming_answer=none"},
    {"hamming_break", {"5"}, "raw_answer=none,hamming_answer=BB"},
    {"hamming_reply_frame", {"5"}, "raw_answer=none,hamming_answer=reply"},
    {"hamming_ack_other_command", {"5"}, "raw_answer=none,hamming_answer=ack_cmd:1D"},
    {"no_ready_byte", {"5"}, "ready=none"},
    // block transfer failures
    {"break_on_block_5", {"5"}, "break_block=5"},
    {"wrong_answer_58_on_block_5", {"5"}, "wrong_answer_block=5:58"},
    {"wrong_answer_00_on_block_5", {"5"}, "wrong_answer_block=5:00"},
    {"ready_answer_on_block_3", {"5"}, "ready_answer_block=3"},
    {"no_answer_on_block_500", {"5"}, "no_answer_block=500"},
    {"write_failure", {"5"}, "fail=FT_Write:4@12x0"},
    {"unplug_on_block_300", {"5"}, "unplug_block=300"},
    {"wrong_verification_byte", {"5"}, "verify=EE"},
    {"no_verification_byte", {"5"}, "verify=none"},
};
// Several scenarios share one expected output ("success"), so the index keeps names apart.
INSTANTIATE_TEST_SUITE_P(Outcome, Console, testing::ValuesIn(kOutcomeCases),
                         [](const testing::TestParamInfo<ConsoleCase>& info) {
                             return std::string(info.param.expected) + "_" + std::to_string(info.index);
                         });

}  // namespace
