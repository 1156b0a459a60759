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

// ---- the child's command line and the gang's exit status --------------------

TEST(GangChildArgs, CarryEveryOptionOfTheRunAndNameTheAdapterBySerialNumber) {
    RunOptions o;
    EXPECT_EQ(gang_child_args(o, "SIM00002"),
              (std::vector<std::string>{"--batch", "--serial=SIM00002", "--address=0"}));
    o.unit_address = -3;
    o.image_path = "--odd name.bin";
    o.hw_reset = true;
    o.deadline_ms = 2500;
    o.log_path = "runs.jsonl";
    o.trace_level = 4;
    o.trace_path = "t.log";
    o.all_adapters = true;
    EXPECT_EQ(gang_child_args(o, "FT 1"),
              (std::vector<std::string>{"--batch", "--serial=FT 1", "--address=-3", "--image=--odd name.bin",
                                        "--hw-reset", "--deadline=2.500", "--log=runs.jsonl", "--trace=4",
                                        "--trace-file=t.log"}));
    // What the child is given reads back as the same run through one adapter.
    const std::vector<std::string> args = gang_child_args(o, "FT 1");
    std::vector<const char*> argv{"tarvo-flash"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    const ParsedCommandLine parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_FALSE(parsed.options.gang());
    EXPECT_EQ(parsed.options.unit_address, -3);
    EXPECT_EQ(parsed.options.deadline_ms, 2500u);
    EXPECT_EQ(parsed.options.image_path, o.image_path);
    EXPECT_EQ(parsed.options.trace_level, 4);
    EXPECT_TRUE(parsed.options.batch);
}

TEST(GangExitStatus, ZeroOnlyWhenEveryUnitIsFlashedElseTheFirstFailuresOwn) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, int>> runs;  // flashed, exit status (-1: ended by a signal)
        int status;
    };
    const Case cases[] = {
        {"all_flashed", {{true, 0}, {true, 0}}, 0},
        {"second_unit_failed", {{true, 0}, {false, 1}, {false, 3}}, 1},
        {"first_no_adapter", {{false, 3}, {false, 1}}, 3},
        {"log_failed", {{true, 0}, {false, 5}}, 5},
        {"crashed_counts_as_a_failed_unit", {{false, -1}, {false, 3}}, 1},
        {"usage_error_of_a_child_counts_as_a_failed_unit", {{false, 2}}, 1},
        {"exit_0_without_the_success_line", {{false, 0}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<GangOutcome> outcomes;
        std::vector<OsChildRun> runs;
        for (const auto& [flashed, status] : c.runs) {
            GangOutcome outcome;
            outcome.flashed = flashed;
            outcomes.push_back(outcome);
            OsChildRun run;
            run.started = true;
            run.exit_code = status;
            run.signal = status < 0 ? 11 : 0;
            runs.push_back(run);
        }
        EXPECT_EQ(gang_exit_status(outcomes, runs), c.status) << c.name;
    }
}

}  // namespace
