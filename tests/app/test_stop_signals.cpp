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

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const auto read_file = read_text_file;
const auto lines_of = text_lines;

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
    const std::vector<std::string> records = lines_of(read_file(log.name()));
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json record = nlohmann::json::parse(records[0]);
    EXPECT_EQ(record["result"], "interrupted");
    EXPECT_EQ(record["stopped"], "signal");
    EXPECT_EQ(record["signal"], c.signal);
    EXPECT_EQ(record["exit_status"], c.exit_status);
    EXPECT_EQ(record["stage_reached"], c.stage);
    EXPECT_EQ(record["blocks_sent"], c.blocks_sent);

    // Standard error says where, and what that means for the unit.
    const std::vector<std::string> errors = lines_of(r.errors);
    ASSERT_EQ(errors.size(), 2u) << r.errors;
    EXPECT_EQ(errors[0], std::string("tarvo-flash: the run was stopped by ") + c.signal + " " + c.where + ".");
    EXPECT_EQ(errors[1].rfind(std::string("  ") + c.firmware, 0), 0u) << errors[1];

    // Nothing more went to the unit, and the adapter was closed: the wire's
    // last event is its close.
    const std::vector<std::string> wire = lines_of(r.transcript);
    ASSERT_FALSE(wire.empty());
    EXPECT_NE(wire.back().find(" close"), std::string::npos) << wire.back();
}

TEST(StoppedClassicRun, KeepsItsLinesSkipsThePromptAndExitsWithTheSignal) {
    const ConsoleRun r = run_console({"5"}, "raise=SIGTERM@block:7");
    EXPECT_EQ(r.exit_code, 143);
    const std::vector<std::string> out = lines_of(r.output);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[out.size() - 2], "[[8 / 981] Block  not sent.");
    EXPECT_EQ(out.back(), "ProgramStart : {1(0x01): TIMEOUT_ERROR}");
    EXPECT_EQ(lines_of(r.errors).front(), "tarvo-flash: the run was stopped by SIGTERM at block 8 of 981.");
}

// ---- a gang stopped from outside --------------------------------------------

struct Started {
    pid_t pid = -1;
    int out = -1;
};

// The simulated programme with these arguments and scenario, its standard
// output on a pipe, its standard error discarded.
Started start(const std::vector<std::string>& args, const std::string& scenario) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        setenv("TARVO_SIM_SCENARIO", scenario.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(TARVO_SIMTEST_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARVO_SIMTEST_EXE, argv.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Reads until `text` has come (true) or the output ends (false).
bool read_until(int fd, std::string& output, const std::string& text) {
    while (output.find(text) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        output.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The processes whose command line holds `marker`.
int processes_with(const std::string& marker) {
    int found = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string cmdline = read_file(entry.path().string() + "/cmdline");
        if (cmdline.find(marker) != std::string::npos) ++found;
    }
    return found;
}

// A gang of `units` units that keep asking for block 7 again, so that its
// children run until they are stopped, started and seen running: the parent
// and a child per unit, each with the log's name on its command line.
Started start_endless_gang(const TempFile& log, int units, std::string& output) {
    const Started gang = start({"--batch", "--all", "--log=" + log.name(), "5"},
                               "adapters=" + std::to_string(units) + ",units=each,resend_block=7:forever");
    EXPECT_GT(gang.pid, 0);
    EXPECT_TRUE(read_until(gang.out, output, "Flashing " + std::to_string(units) + " units at once")) << output;
    for (int tries = 0; tries < 200 && processes_with(log.name()) < units + 1; ++tries) usleep(20000);
    EXPECT_EQ(processes_with(log.name()), units + 1) << "the parent and a child per unit";
    return gang;
}

TEST(StoppedGang, PassesTheSignalOnWaitsForEveryChildAndSummarises) {
    const TempFile log("tarvo-stop-gang-log");
    std::string output;
    const Started gang = start_endless_gang(log, 3, output);
    ASSERT_GT(gang.pid, 0);
    usleep(200000);
    kill(gang.pid, SIGTERM);

    read_until(gang.out, output, "\x01never");
    close(gang.out);
    int status = 0;
    ASSERT_EQ(waitpid(gang.pid, &status, 0), gang.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the parent must end by itself, not by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 143);

    const std::vector<std::string> out = lines_of(output);
    ASSERT_GE(out.size(), 5u) << output;
    EXPECT_EQ(out.back(), "0 of 3 units flashed.");
    for (size_t k = out.size() - 5; k < out.size() - 2; ++k) {
        EXPECT_NE(out[k].find("  interrupted by SIGTERM at block 7 of 981  "), std::string::npos) << out[k];
    }
    // One record per unit, each interrupted.
    const std::vector<std::string> records = lines_of(read_file(log.name()));
    ASSERT_EQ(records.size(), 3u);
    for (const std::string& line : records) {
        const nlohmann::json record = nlohmann::json::parse(line);
        EXPECT_EQ(record["result"], "interrupted");
        EXPECT_EQ(record["exit_status"], 143);
    }
    EXPECT_EQ(processes_with(log.name()), 0) << "a child outlived the gang";
}

TEST(StoppedGang, ChildrenEndWithAParentThatIsKilled) {
    const TempFile log("tarvo-killed-gang-log");
    std::string output;
    const Started gang = start_endless_gang(log, 2, output);
    ASSERT_GT(gang.pid, 0);
    kill(gang.pid, SIGKILL);
    int status = 0;
    waitpid(gang.pid, &status, 0);
    close(gang.out);
    // The children get the parent's death as SIGTERM and stop, writing
    // their records.
    for (int tries = 0; tries < 250 && processes_with(log.name()) > 0; ++tries) usleep(20000);
    EXPECT_EQ(processes_with(log.name()), 0) << "a child outlived its parent";
    for (const std::string& line : lines_of(read_file(log.name()))) {
        EXPECT_EQ(nlohmann::json::parse(line)["result"], "interrupted");
    }
}

#else

TEST_P(StoppedRun, RecordsWhereItStoppedClosesTheAdapterAndExitsWithTheSignal) {
    GTEST_SKIP() << "the simulation raises POSIX signals; Windows' console events are not raised this way";
}

#endif

INSTANTIATE_TEST_SUITE_P(Points, StoppedRun, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
