// A run stopped by Ctrl-C, SIGTERM or SIGHUP: at each point of a run against
// the simulated unit (which raises the signal in the flashing process at
// that point), the run stops at its next safe point, closes the adapter,
// writes its record and exits with 128 + the signal; a gang's parent passes
// the signal on, waits for every child, prints the summary and exits the
// same way, and leaves no child behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/app/console_run.h"
#include "tests/support/temp_file.h"
#include "tests/support/text_lines.h"

namespace {

struct StopCase {
    const char* name;
    const char* point;  // the scenario's raise point
    const char* signal;
    int exit_status;
    const char* stage;  // the record's stage_reached
    int blocks_sent;
    const char* where;     // what standard error says of where the run stopped
    const char* firmware;  // its second line: what that means for the unit
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

const StopCase kStopCases[] = {
    {"opening", "open", "SIGINT", 130, "open", 0, "as the adapter was opened, before anything was sent to the unit",
     "The unit's firmware was not changed"},
    {"bootloader_entry", "boot", "SIGTERM", 143, "bootloader", 0,
     "while the unit was being brought into its bootloader", "The unit's firmware was not changed"},
    {"first_block", "block:0", "SIGHUP", 129, "transfer", 1, "at block 1 of 981", "The unit's firmware is incomplete"},
    {"block_500", "block:500", "SIGINT", 130, "transfer", 501, "at block 501 of 981",
     "The unit's firmware is incomplete"},
    {"verification", "verify", "SIGTERM", 143, "verification", 981, "while waiting for the unit's verification byte",
     "The unit's new firmware was not confirmed"},
};

class StoppedRun : public testing::TestWithParam<StopCase> {};

#if !defined(_WIN32)

TEST_P(StoppedRun, RecordsWhereItStoppedClosesTheAdapterAndExitsWithTheSignal) {
    const StopCase& c = GetParam();
    const TempFile log("tarvo-stop-log");
    const std::string scenario = std::string("raise=") + c.signal + "@" + c.point;
    const ConsoleRun r = run_console({"--batch", "--log=" + log.name(), "5"}, scenario);
    EXPECT_EQ(r.exit_code, c.exit_status) << r.output << r.errors;

    // The record says it was interrupted, where, and by what.
    const std::vector<std::string> records = text_lines(read_text_file(log.name()));
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json record = nlohmann::json::parse(records[0]);
    EXPECT_EQ(record["result"], "interrupted");
    EXPECT_EQ(record["stopped"], "signal");
    EXPECT_EQ(record["signal"], c.signal);
    EXPECT_EQ(record["exit_status"], c.exit_status);
    EXPECT_EQ(record["stage_reached"], c.stage);
    EXPECT_EQ(record["blocks_sent"], c.blocks_sent);

    // Standard error says where, and what that means for the unit.
    const std::vector<std::string> errors = text_lines(r.errors);
    ASSERT_EQ(errors.size(), 2u) << r.errors;
    EXPECT_EQ(errors[0], std::string("tarvo-flash: the run was stopped by ") + c.signal + " " + c.where + ".");
    EXPECT_EQ(errors[1].rfind(std::string("  ") + c.firmware, 0), 0u) << errors[1];

    // Nothing more went to the unit, and the adapter was closed: the wire's
    // last event is its close.
    const std::vector<std::string> wire = text_lines(r.transcript);
    ASSERT_FALSE(wire.empty());
    EXPECT_NE(wire.back().find(" close"), std::string::npos) << wire.back();
}

TEST(StoppedClassicRun, KeepsItsLinesSkipsThePromptAndExitsWithTheSignal) {
    const ConsoleRun r = run_console({"5"}, "raise=SIGTERM@block:7");
    EXPECT_EQ(r.exit_code, 143);
    const std::vector<std::string> out = text_lines(r.output);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[out.size() - 2], "[[8 / 981] Block  not sent.");
    EXPECT_EQ(out.back(), "ProgramStart : {1(0x01): TIMEOUT_ERROR}");
    EXPECT_EQ(text_lines(r.errors).front(), "tarvo-flash: the run was stopped by SIGTERM at block 8 of 981.");
}

// ---- a gang stopped from outside --------------------------------------------

// The processes whose command line holds `marker`.
int processes_with(const std::string& marker) {
    int found = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string cmdline = read_text_file(entry.path().string() + "/cmdline");
        if (cmdline.find(marker) != std::string::npos) ++found;
    }
    return found;
}

// A gang of `units` units that keep asking for block 7 again, so that its
// children run until they are stopped, the parent and a child per unit each
// with the log's name on its command line. Once every unit's block 7 has
// gone out twice (the units' traces say so), `signal` goes to the parent
// alone; `running` is told how many of the gang's processes there were then.
ChildRun run_endless_gang(const TempFile& log, const TempFile& traces, int units, int signal, int* running) {
    std::vector<OperatorStep> steps;
    for (int k = 1; k <= units; ++k) {
        OperatorStep step;
        step.seen = "[SIM0000" + std::to_string(k) + "] [  7 / 981]";
        step.in_file = traces.name();
        step.times = 2;
        steps.push_back(step);
    }
    steps.back().look = [&](int) { *running = processes_with(log.name()); };
    steps.back().signal = signal;
    steps.back().to_group = false;
    ChildOptions options;
    options.environment = {
        {"TARVO_SIM_SCENARIO", "adapters=" + std::to_string(units) + ",units=each,resend_block=7:forever"}};
    options.steps = steps;
    return run_child_with(TARVO_SIMTEST_EXE,
                          {"--batch", "--all", "--log=" + log.name(), "--trace=2", "--trace-file", traces.name(), "5"},
                          options);
}

TEST(StoppedGang, PassesTheSignalOnWaitsForEveryChildAndSummarises) {
    const TempFile log("tarvo-stop-gang-log"), traces("tarvo-stop-gang-traces");
    int running = 0;
    const ChildRun gang = run_endless_gang(log, traces, 3, SIGTERM, &running);
    ASSERT_FALSE(gang.timed_out) << gang.output;
    EXPECT_EQ(running, 4) << "the parent and a child per unit";
    EXPECT_EQ(gang.signal, 0) << "the parent must end by itself, not by the signal";
    EXPECT_EQ(gang.exit_code, 143);

    const std::vector<std::string> out = text_lines(gang.output);
    ASSERT_GE(out.size(), 5u) << gang.output;
    EXPECT_EQ(out.back(), "0 of 3 units flashed.");
    for (size_t k = out.size() - 5; k < out.size() - 2; ++k) {
        EXPECT_NE(out[k].find("  interrupted by SIGTERM at block 7 of 981  "), std::string::npos) << out[k];
    }
    // One record per unit, each interrupted.
    const std::vector<std::string> records = text_lines(read_text_file(log.name()));
    ASSERT_EQ(records.size(), 3u);
    for (const std::string& line : records) {
        const nlohmann::json record = nlohmann::json::parse(line);
        EXPECT_EQ(record["result"], "interrupted");
        EXPECT_EQ(record["exit_status"], 143);
    }
    EXPECT_EQ(processes_with(log.name()), 0) << "a child outlived the gang";
}

// The parent killed outright: the children get its death as SIGTERM, stop
// and end. The run ends when the last of them has gone (they hold its
// standard error), so a child that lived on would show as a run that did not
// end. The children hand their records to the parent, which writes the log:
// killed outright, it writes none, and the log stays empty.
TEST(StoppedGang, ChildrenEndWithAParentThatIsKilled) {
    const TempFile log("tarvo-killed-gang-log"), traces("tarvo-killed-gang-traces");
    int running = 0;
    const ChildRun gang = run_endless_gang(log, traces, 2, SIGKILL, &running);
    ASSERT_FALSE(gang.timed_out) << "a child outlived its parent";
    EXPECT_EQ(running, 3) << "the parent and a child per unit";
    EXPECT_EQ(gang.signal, SIGKILL);
    EXPECT_EQ(processes_with(log.name()), 0) << "a child outlived its parent";
    EXPECT_EQ(read_text_file(log.name()), "") << "no record without the parent";
}

#else

TEST_P(StoppedRun, RecordsWhereItStoppedClosesTheAdapterAndExitsWithTheSignal) {
    GTEST_SKIP() << "the simulation raises POSIX signals; Windows' console events are not raised this way";
}

#endif

INSTANTIATE_TEST_SUITE_P(Points, StoppedRun, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
