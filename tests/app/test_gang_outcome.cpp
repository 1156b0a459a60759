// The outcome of each adapter's run in a gang, read from how its child
// process ended and what it printed, and the summary line that tells it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/gang.h"
#include "platform/ftdi_driver.h"
#include "sim/sim_control.h"

namespace {

const char kBanner[] =
    "\nOndrel ( x )\nProgrammer for Tarvo family devices.\n\n\nTry to flash Tarvo unit on address 5\n"
    "*** Update firmware to : v ***\n";

struct OutcomeCase {
    const char* name;
    bool started;
    std::string output;
    int exit_code;
    int signal;
    bool stopped_at_deadline;
    bool flashed;
    const char* result;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class GangOutcomeOfARun : public testing::TestWithParam<OutcomeCase> {};

TEST_P(GangOutcomeOfARun, ReadsTheRunsEnd) {
    const OutcomeCase& c = GetParam();
    OsChildRun run;
    run.started = c.started;
    run.start_error = "cannot start the programme: No such file or directory";
    run.output = c.output;
    run.exit_code = c.exit_code;
    run.signal = c.signal;
    run.stopped_at_deadline = c.stopped_at_deadline;
    run.elapsed_ms = 1234;
    const GangOutcome outcome = gang_outcome("SIM00002", run);
    EXPECT_EQ(outcome.serial, "SIM00002");
    EXPECT_EQ(outcome.flashed, c.flashed);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.elapsed_ms, 1234u);
}

const OutcomeCase kOutcomeCases[] = {
    {"success", true,
     std::string(kBanner) + "\n[0-------50-------100]\n[####################]\n\n\nDevice is flashed successfully.\n\n\n"
                            "Press ENTER to continue.\n",
     0, 0, false, true, "flashed"},
    {"break_off", true,
     std::string(kBanner) + "\n[0-------50-------100]\n[[5 / 981] Communication break !\n"
                            "ProgramStart : {36868(0x9004): CMD_RESPONSE_UNSUCCESS}\n\nPress ENTER to continue.\n",
     0, 0, false, false, "ProgramStart : {36868(0x9004): CMD_RESPONSE_UNSUCCESS}"},
    {"open_failed", true,
     std::string(kBanner) + "open() : {61443(0xF103): VX_FT_DEVICE_NOT_OPENED}\n\nPress ENTER to continue.\n", 0, 0,
     false, false, "open() : {61443(0xF103): VX_FT_DEVICE_NOT_OPENED}"},
    {"windows_line_ends", true, "open() : {61440(0xF000): NO_FTDI_COMM_DEVICES}\r\n", 0, 0, false, false,
     "open() : {61440(0xF000): NO_FTDI_COMM_DEVICES}"},
    {"success_line_but_failing_exit", true, "Device is flashed successfully.\n", 3, 0, false, false,
     "no outcome (exit status 3)"},
    {"no_line_at_all", true, "", 0, 0, false, false, "no outcome (exit status 0)"},
    {"crashed_after_the_bar", true, std::string(kBanner) + "[#####", -1, 11, false, false, "ended by signal 11"},
    {"stopped", true, std::string(kBanner) + "[###", -1, 9, true, false, "stopped at the deadline"},
    {"not_started", false, "", -1, 0, false, false,
     "not started: cannot start the programme: No such file or directory"},
    {"control_characters_in_the_message", true, "open(\x1b[2J) : {1(0x01): TIMEOUT_ERROR}\n", 0, 0, false, false,
     "open(?[2J) : {1(0x01): TIMEOUT_ERROR}"},
};
INSTANTIATE_TEST_SUITE_P(Cases, GangOutcomeOfARun, testing::ValuesIn(kOutcomeCases),
                         [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST(GangSummaryLine, SerialPaddedResultAndSeconds) {
    GangOutcome o;
    o.serial = "SIM00001";
    o.result = "flashed";
    o.elapsed_ms = 5849;
    EXPECT_EQ(gang_summary_line(o, 8), "SIM00001  flashed  5.8 s");
    EXPECT_EQ(gang_summary_line(o, 12), "SIM00001      flashed  5.8 s");
    EXPECT_EQ(gang_summary_line(o, 3), "SIM00001  flashed  5.8 s");
    o.elapsed_ms = 0;
    o.result = "ProgramStart : {36868(0x9004): CMD_RESPONSE_UNSUCCESS}";
    EXPECT_EQ(gang_summary_line(o, 8), "SIM00001  ProgramStart : {36868(0x9004): CMD_RESPONSE_UNSUCCESS}  0.0 s");
}

struct SerialsCase {
    const char* scenario;
    std::vector<std::string> serials;
};

void PrintTo(const SerialsCase& c, std::ostream* os) { *os << '"' << c.scenario << '"'; }

class GangAdapterSerials : public testing::TestWithParam<SerialsCase> {};

TEST_P(GangAdapterSerials, EveryListedAdapterThatCanBeNamedOnce) {
    SimScenario s;
    ASSERT_TRUE(sim_scenario_from_text(GetParam().scenario, &s));
    sim_reset(s);
    EXPECT_EQ(gang_adapter_serials(), GetParam().serials);
}

const SerialsCase kSerialsCases[] = {
    {"adapters=0", {}},
    {"list_fail=4", {}},
    {"", {"SIM00001"}},
    {"adapters=4", {"SIM00001", "SIM00002", "SIM00003", "SIM00004"}},
    {"adapters=3,a1.serial=", {"SIM00001", "SIM00002", "SIM00003"}},  // an empty setting keeps the default
    {"adapters=3,a1.serial=SIM00001,a2.serial=FT123", {"SIM00001", "FT123"}},
};
INSTANTIATE_TEST_SUITE_P(Scenarios, GangAdapterSerials, testing::ValuesIn(kSerialsCases));

}  // namespace
