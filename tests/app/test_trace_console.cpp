// --trace and --trace-file end to end against the simulated unit (virtual
// clock, so the times on the trace lines are exact): each level writes the
// lines of its levels and no others, the console stays as it is without
// traces, and nothing at all is written without --trace.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/console_run.h"
#include "tests/support/temp_file.h"

namespace {

// "[     5.708] L1  [0x51a0010]TFTDI::close : OK": the level, "L1".
std::string level_of(const std::string& line) {
    const size_t at = line.find("] L");
    if (line.rfind("[", 0) != 0 || at == std::string::npos) return "?";
    const size_t end = line.find(' ', at + 2);
    return line.substr(at + 2, end - at - 2);
}

// The object's address on the close line differs from run to run (and
// prints differently from system to system).
std::string without_address(std::string line) {
    const size_t close = line.find("]TFTDI::close");
    const size_t open = close == std::string::npos ? std::string::npos : line.rfind('[', close);
    if (open != std::string::npos) line.replace(open, close - open + 1, "[ADDR]");
    return line;
}

std::map<std::string, size_t> count_levels(const std::string& traces) {
    std::map<std::string, size_t> counts;
    for (const std::string& line : text_lines(traces)) ++counts[level_of(line)];
    return counts;
}

// The level-1 lines of a healthy run: the adapters listed once (the run's
// snapshot of them), the adapter configured, and closed at the end of the
// transfer.
const std::vector<std::string> LEVEL_1_LINES = {
    "[     0.000] L1  FTDI_getDevNum()= 1 | ft_status= 0",
    "[     0.000] L1  FTDI Driver version = 0x30204",
    "[     5.708] L1  [ADDR]TFTDI::close : OK",
};

struct TraceCase {
    const char* name;
    std::vector<std::string> args;
    const char* scenario;
    std::map<std::string, size_t> levels;  // lines per level
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class TraceLevels : public testing::TestWithParam<TraceCase> {};

TEST_P(TraceLevels, WriteTheLinesOfTheirLevelsOnStandardErrorAndLeaveTheConsoleAlone) {
    const TraceCase& c = GetParam();
    const ConsoleRun r = run_console(c.args, c.scenario);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    if (std::string(c.scenario).empty()) {
        EXPECT_EQ(r.output, substituted(expected_output("options/success_batch")));
    }
    EXPECT_EQ(count_levels(r.errors), c.levels);
    std::vector<std::string> level_1;
    for (const std::string& line : text_lines(r.errors)) {
        if (level_of(line) == "L1") level_1.push_back(without_address(line));
    }
    if (std::string(c.scenario).empty() && !c.levels.empty()) {
        EXPECT_EQ(level_1, LEVEL_1_LINES);
    }
}

const TraceCase kTraceCases[] = {
    {"off", {"--batch", "5"}, "", {}},
    {"level_1", {"--batch", "--trace=1", "5"}, "", {{"L1", 3}}},
    // One line per block at level 2.
    {"level_2", {"--batch", "--trace=2", "5"}, "", {{"L1", 3}, {"L2", 981}}},
    // Every read and write with its bytes at level 4.
    {"level_4", {"--batch", "--trace=4", "5"}, "", {{"L1", 3}, {"L2", 981}, {"L4", 3935}}},
    {"level_7", {"--batch", "--trace=7", "5"}, "", {{"L1", 3}, {"L2", 981}, {"L4", 3935}, {"L7", 1}}},
    {"level_10_is_level_7", {"--batch", "--trace=10", "5"}, "", {{"L1", 3}, {"L2", 981}, {"L4", 3935}, {"L7", 1}}},
    // A unit that knows only Hamming frames: its frames at level 11, which a
    // bare --trace includes.
    {"bare_hamming_unit",
     {"--batch", "--trace", "5"},
     "raw_answer=none",
     {{"L1", 4}, {"L2", 981}, {"L4", 3942}, {"L7", 1}, {"L11", 8}}},
    {"level_7_hamming_unit",
     {"--batch", "--trace=7", "5"},
     "raw_answer=none",
     {{"L1", 4}, {"L2", 981}, {"L4", 3942}, {"L7", 1}}},
};
INSTANTIATE_TEST_SUITE_P(Table, TraceLevels, testing::ValuesIn(kTraceCases),
                         [](const testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

TEST(TraceFile, TakesTheLinesInsteadOfStandardErrorAndIsAppendedTo) {
    const TempFile traces("tarvo-trace");
    for (int round = 1; round <= 2; ++round) {
        const ConsoleRun r = run_console({"--batch", "--trace=1", "--trace-file", traces.name(), "5"}, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.output, substituted(expected_output("options/success_batch")));
        // Each run: its header line (time, version, command line), then its lines.
        std::vector<std::string> lines;
        for (const std::string& line : text_lines(read_text_file(traces.name()))) {
            const bool header = line.rfind("# run ", 0) == 0 &&
                                line.find(std::string(" tarvo-flash ") + TARVO_VERSION + ": ") != std::string::npos &&
                                line.size() > 2 && line.compare(line.size() - 2, 2, " 5") == 0 &&
                                line.find(" --batch --trace=1 --trace-file ") != std::string::npos;
            lines.push_back(header ? "HEADER" : without_address(line));
        }
        std::vector<std::string> expected;
        for (int k = 0; k < round; ++k) {
            expected.push_back("HEADER");
            expected.insert(expected.end(), LEVEL_1_LINES.begin(), LEVEL_1_LINES.end());
        }
        EXPECT_EQ(lines, expected) << "round " << round;
    }
}

TEST(TraceFile, OneThatCannotBeOpenedEndsTheRunBeforeAnyAdapter) {
    const ConsoleRun r = run_console({"--batch", "--trace", "--trace-file=/nonexistent/trace.log", "5"}, "");
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.output, "");
    // The reason is the system's own text.
    const std::string said = "tarvo-flash: cannot open the trace file '/nonexistent/trace.log': ";
    EXPECT_EQ(r.errors.rfind(said, 0), 0u) << r.errors;
    EXPECT_GT(r.errors.size(), said.size() + 1) << r.errors;
    EXPECT_EQ(r.errors.back(), '\n');
    EXPECT_EQ(r.transcript, "");
}

TEST(TraceTag, AnAdapterNamedBySerialNumberMarksEveryLine) {
    const ConsoleRun r =
        run_console({"--batch", "--trace=1", "--serial=UNIT1", "7"}, "adapters=2,unit_adapter=1,a1.serial=UNIT1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> lines;
    for (const std::string& line : text_lines(r.errors)) lines.push_back(without_address(line));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[     0.000] L1  [UNIT1] FTDI_getDevNum()= 2 | ft_status= 0",
                         "[     0.000] L1  [UNIT1] FTDI Driver version = 0x30204",
                         "[     5.708] L1  [UNIT1] [ADDR]TFTDI::close : OK",
                     }));
}

TEST(TraceClassicForm, StaysSilentWhateverFollowsTheAddress) {
    // The classic form reads no options: a word after the address that asks
    // for nothing is one of the arguments it ignores.
    const ConsoleRun r = run_console({"5", "trace"}, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "");
    // An option after the address is read, wherever it stands.
    const ConsoleRun traced = run_console({"5", "--batch", "--trace=1"}, "");
    EXPECT_EQ(traced.exit_code, 0);
    EXPECT_NE(traced.errors.find("L1  FTDI_getDevNum()"), std::string::npos) << traced.errors;
}

}  // namespace
