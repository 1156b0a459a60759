// Noisy runs of the console programme itself (a subprocess on the virtual
// clock): its outcome is always one of the two endings an operator can read,
// the success line or the status message of the failed flashing. The same
// world, replayed in this process through the engine, shows that the success
// line came exactly for the runs whose flash holds the image.
#include <gtest/gtest.h>

#include <string>

#include "status/status_codes.h"
#include "tests/app/console_run.h"
#include "tests/robustness/flash_outcome.h"

namespace {

const std::string PROMPT = "\nPress ENTER to continue.\n";
const std::string SUCCESS_ENDING = "\nDevice is flashed successfully.\n\n";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The last line reads "ProgramStart : {<decimal>(0x<hex>): <NAME>}".
bool ends_with_failure_line(const std::string& text) {
    if (!ends_with(text, "}\n")) return false;
    const size_t start = text.rfind('\n', text.size() - 2);
    const std::string line = text.substr(start == std::string::npos ? 0 : start + 1);
    const std::string head = "ProgramStart : {";
    const size_t name = line.find("): ");
    if (line.rfind(head, 0) != 0 || name == std::string::npos || name + 6 > line.size()) return false;
    for (size_t i = name + 3; i + 2 < line.size(); ++i) {
        const char c = line[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return line.find("(0x", head.size()) < name;
}

class NoisyConsole : public testing::TestWithParam<int> {};

TEST_P(NoisyConsole, EndsWithTheSuccessLineExactlyWhenTheFlashHoldsTheImage) {
    const std::string world = "noise_ber=1e-4,seed=" + std::to_string(GetParam());
    const ConsoleRun run = run_console({"5"}, world);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_TRUE(ends_with(run.output, PROMPT)) << run.output;
    const std::string outcome = run.output.substr(0, run.output.size() - PROMPT.size());

    const bool succeeded = ends_with(outcome, SUCCESS_ENDING);
    EXPECT_TRUE(succeeded || ends_with_failure_line(outcome)) << outcome;
    EXPECT_EQ(outcome.find("UNDEFINED"), std::string::npos) << outcome;

    // The same world through the engine in this process.
    const FlashOutcome replay = flash_once(scenario_of(world));
    EXPECT_EQ(succeeded, replay.status == VX_OK) << outcome;
    EXPECT_EQ(succeeded, replay.flash_matches) << outcome;
    if (!succeeded) {
        EXPECT_TRUE(ends_with(outcome, "ProgramStart : " + std::string(status_name(replay.status)) + "\n")) << outcome;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, NoisyConsole, testing::Range(1, 9));

}  // namespace
