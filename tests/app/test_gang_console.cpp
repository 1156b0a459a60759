// Several units at once, end to end: the programme runs as a subprocess
// against simulated adapters with a unit of its own behind each (virtual
// clock), flashes the same address through each adapter in a child process
// of its own, shows each unit's live lines as its child reports and prints
// one summary line per adapter. The console around the live lines is
// compared line for line with tests/app/expected/gang/ (the elapsed time of
// a summary line, wall time, shows as "T s"); the live lines, whose units
// interleave as their runs go, unit by unit; on a terminal the screen the
// redrawn block leaves. Each adapter's wire is compared with what its unit
// was set up to do, and the log with one record per unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/console_run.h"
#include "tests/app/terminal_screen.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_file.h"

namespace {

// "SIM00001  flashed  0.1 s" -> "SIM00001  flashed  T s": the one figure of
// the console that is wall time and not the virtual clock's.
std::string masked_elapsed(const std::string& output) {
    std::istringstream lines(output);
    std::string line, out;
    while (std::getline(lines, line)) {
        const size_t at = line.rfind("  ");
        if (at != std::string::npos && line.size() > at + 4 && line.compare(line.size() - 2, 2, " s") == 0) {
            const std::string figure = line.substr(at + 2, line.size() - 2 - at - 2);
            const size_t point = figure.find('.');
            bool digits = point != std::string::npos && point > 0 && point + 2 == figure.size();
            for (size_t i = 0; digits && i < figure.size(); ++i) {
                digits = i == point || (figure[i] >= '0' && figure[i] <= '9');
            }
            if (digits) line = line.substr(0, at + 2) + "T s";
        }
        out += line + "\n";
    }
    return out;
}

// The console without the live lines: those after "Flashing N units at
// once" up to the blank line before the summary.
std::string without_live_lines(const std::string& output) {
    std::istringstream lines(output);
    std::string line, out;
    bool live = false;
    while (std::getline(lines, line)) {
        if (live && line.empty()) live = false;
        if (!live) out += line + "\n";
        if (line.rfind("Flashing ", 0) == 0) live = true;
    }
    return out;
}

// The live lines of each unit, in order: the lines of the live block that
// begin with the unit's name and two blanks. A line of no unit is kept
// under "?".
std::map<std::string, std::vector<std::string>> live_lines_by_unit(const std::string& output,
                                                                   const std::vector<std::string>& units) {
    std::map<std::string, std::vector<std::string>> by_unit;
    std::istringstream lines(output);
    std::string line;
    bool live = false;
    while (std::getline(lines, line)) {
        if (live && line.empty()) break;
        if (live) {
            std::string owner = "?";
            for (const std::string& unit : units) {
                if (line.rfind(unit + "  ", 0) == 0) owner = unit;
            }
            by_unit[owner].push_back(line);
        }
        if (line.rfind("Flashing ", 0) == 0) live = true;
    }
    return by_unit;
}

// A gang run: each child process writes the wire of its own adapter to
// wire-SERIAL.txt in a folder of the run's own.
struct GangRun {
    ChildRun child;
    TempFolder folder{"tarvo-gang"};

    std::string wire(const std::string& serial) const {
        return read_text_file(folder.path() / ("wire-" + serial + ".txt"));
    }
    bool wire_written(const std::string& serial) const {
        return std::filesystem::exists(folder.path() / ("wire-" + serial + ".txt"));
    }
};

void run_gang(GangRun& run, const std::vector<std::string>& args, const std::string& scenario) {
    run.child = run_child(TARVO_SIMTEST_EXE, args,
                          {{"TARVO_SIM_SCENARIO", scenario},
                           {"TARVO_SIM_TRANSCRIPT", (run.folder.path() / "wire-{serial}.txt").string()}});
#if defined(_WIN32)
    run.child.output = with_lf_line_ends(run.child.output);
    run.child.errors = with_lf_line_ends(run.child.errors);
#endif
}

// Four adapters, a unit behind each.
// The advice the parent gives, after the summary, for the third unit
// breaking off at block 5.
#define BREAK_ADVICE                                                                           \
    "tarvo-flash: SIM00003: the transfer broke off at block 5 of 981.\n"                       \
    "  Check the cable and the bus for loose contacts and noise, then flash the unit again;\n" \
    "  its firmware is incomplete until then.\n"

const std::string FOUR = "adapters=4,units=each";
const std::string SERIALS[] = {"SIM00001", "SIM00002", "SIM00003", "SIM00004"};

// ---- the console, line for line -----------------------------------------

struct GangCase {
    const char* expected;  // tests/app/expected/gang/<expected>.txt
    std::vector<std::string> args;
    std::string scenario;
    int exit_code;
    const char* errors;  // standard error, whole
};

void PrintTo(const GangCase& c, std::ostream* os) {
    *os << c.expected << " [";
    for (const auto& a : c.args) *os << a << ' ';
    *os << "| " << c.scenario << "]";
}

class GangConsole : public testing::TestWithParam<GangCase> {};

TEST_P(GangConsole, PrintsASummaryLinePerAdapterAndTheExitStatus) {
    const GangCase& c = GetParam();
    GangRun run;
    run_gang(run, c.args, c.scenario);
    EXPECT_EQ(masked_elapsed(without_live_lines(run.child.output)),
              substituted(expected_output("gang/" + std::string(c.expected))));
    EXPECT_EQ(run.child.errors, c.errors);
    EXPECT_EQ(run.child.exit_code, c.exit_code);
}

const GangCase kGangCases[] = {
    {"all_flashed", {"--batch", "--all", "5"}, FOUR, 0, ""},
    {"all_flashed", {"--batch", "--address=5", "--all"}, FOUR, 0, ""},
    {"all_flashed", {"--batch", "--all", "--hw-reset", "--deadline=60", "5"}, FOUR, 0, ""},
    {"all_flashed",
     {"--batch", "--serial=SIM00001", "--serial", "SIM00002", "--serial=SIM00003", "--serial=SIM00004", "5"},
     FOUR,
     0,
     ""},
    // One unit breaks off at block 5: the other three are flashed all the same.
    {"third_breaks_off", {"--batch", "--all", "5"}, FOUR + ",a2.break_block=5", 1, BREAK_ADVICE},
    {"third_breaks_off_prompt", {"--all", "5"}, FOUR + ",a2.break_block=5", 1, BREAK_ADVICE},
    // Every way an adapter's run can go wrong, one each; the status is the
    // first one's in the order shown (the adapter that cannot be opened).
    {"each_fails_differently",
     {"--batch", "--all", "5"},
     FOUR + ",a1.fail=FT_OpenEx:3,a2.break_block=5,a3.unplug_block=300",
     3,
     BREAK_ADVICE "tarvo-flash: SIM00004: the transfer broke off at block 300 of 981.\n"
                  "  Check the cable and the bus for loose contacts and noise, then flash the unit again;\n"
                  "  its firmware is incomplete until then.\n"},
    {"two_of_four",
     {"--batch", "--serial=SIM00004", "--serial=SIM00002", "5"},
     FOUR + ",a1.verify=EE",
     1,
     "tarvo-flash: SIM00002: the unit did not confirm the image it received.\n"
     "  Flash it again; if it refuses the image again, the image may not fit this unit.\n"},
    {"one_serial_missing",
     {"--batch", "--serial=SIM00001", "--serial=NOPE", "5"},
     "adapters=1",
     3,
     "tarvo-flash: NOPE: no adapter with serial number 'NOPE' is attached; 'tarvo-flash --list' shows the adapters "
     "there are.\n"},
    // --all with no adapter at all: the run of one that finds none.
    {"all_without_adapters",
     {"--batch", "--all", "5"},
     "adapters=0",
     3,
     "tarvo-flash: no FTDI adapter is attached (or the adapters cannot be listed); check the cable.\n"},
};
INSTANTIATE_TEST_SUITE_P(Table, GangConsole, testing::ValuesIn(kGangCases),
                         [](const testing::TestParamInfo<GangCase>& info) {
                             return std::string(info.param.expected) + "_" + std::to_string(info.index);
                         });

// ---- the live lines ----------------------------------------------------------

// A unit's live lines when its standard output is no terminal: one at every
// tenth up to `last_tenth`, then its end.
std::vector<std::string> tenths_then(const std::string& unit, int last_tenth, const std::string& end) {
    std::vector<std::string> lines;
    for (int p = 0; p <= last_tenth; p += 10) lines.push_back(unit + "  " + std::to_string(p) + " %");
    lines.push_back(unit + "  " + end);
    return lines;
}

struct LiveCase {
    const char* name;
    std::vector<std::string> args;  // SLOTS: the slot map's path
    std::string slots;              // the slot map's text; "" for none
    std::string scenario;
    std::map<std::string, std::vector<std::string>> lines;  // each unit's, in order
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class GangLiveLines : public testing::TestWithParam<LiveCase> {};

TEST_P(GangLiveLines, EveryUnitHasALineAtEachTenthAndAtItsEnd) {
    const LiveCase& c = GetParam();
    GangRun run;
    std::vector<std::string> args = c.args;
    if (!c.slots.empty()) {
        const std::filesystem::path map = run.folder.path() / "line.slots";
        std::ofstream(map, std::ios::binary) << c.slots;
        for (std::string& a : args) {
            if (a == "SLOTS") a = "--slots=" + map.string();
        }
    }
    run_gang(run, args, c.scenario);
    std::vector<std::string> units;
    for (const auto& [unit, lines] : c.lines) units.push_back(unit);
    const auto got = live_lines_by_unit(run.child.output, units);
    EXPECT_EQ(got, c.lines) << run.child.output;
}

const LiveCase kLiveCases[] = {
    // One unit fails early, the others pass: its failure is its last line,
    // with the stage, the status name and the engine's text.
    {"third_breaks_off",
     {"--batch", "--all", "5"},
     "",
     FOUR + ",a2.break_block=5",
     {{"SIM00001", tenths_then("SIM00001", 100, "PASS")},
      {"SIM00002", tenths_then("SIM00002", 100, "PASS")},
      {"SIM00003",
       tenths_then("SIM00003", 0, "FAIL  transfer  CMD_RESPONSE_UNSUCCESS  [5 / 981] Communication break !")},
      {"SIM00004", tenths_then("SIM00004", 100, "PASS")}}},
    // An adapter that does not open tells no progress at all; an unplugged
    // one stops at the tenth it reached.
    {"each_fails_differently",
     {"--batch", "--all", "5"},
     "",
     FOUR + ",a1.fail=FT_OpenEx:3,a2.break_block=5,a3.unplug_block=300",
     {{"SIM00001", tenths_then("SIM00001", 100, "PASS")},
      {"SIM00002", {"SIM00002  FAIL  open  VX_FT_DEVICE_NOT_OPENED"}},
      {"SIM00003",
       tenths_then("SIM00003", 0, "FAIL  transfer  CMD_RESPONSE_UNSUCCESS  [5 / 981] Communication break !")},
      {"SIM00004", tenths_then("SIM00004", 30, "FAIL  transfer  ERR_FTDI_READ  [300 / 981] No ACK.")}}},
    // Slots by name, with their adapters' USB places in a column of their own.
    {"slots_with_places",
     {"--batch", "SLOTS", "5"},
     "bay 1 1-1.2\nbay 10 1-1.1\n",
     FOUR + ",a1.verify=EE",
     {{"bay 1", tenths_then("bay 1   1-1.2", 100, "FAIL  verification  ERR_CHECKSUM  Elapsed time= 0:05")},
      {"bay 10", tenths_then("bay 10  1-1.1", 100, "PASS")}}},
};
INSTANTIATE_TEST_SUITE_P(Table, GangLiveLines, testing::ValuesIn(kLiveCases),
                         [](const testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

// On a terminal the live lines are one block, redrawn in place: what stays
// on the screen is each unit's end, and the summary under it.
TEST(GangLiveBlock, OnATerminalEachUnitsLineIsRedrawnToItsEnd) {
    const ConsoleRun run = run_console_on_terminal({"--batch", "--all", "5"}, FOUR + ",a2.break_block=5");
    if (run.exit_code == -1) GTEST_SKIP() << "no pseudo-terminals here";
    EXPECT_EQ(run.exit_code, 1) << run.output << run.errors;
    std::vector<std::string> screen = terminal_screen(run.output);
    const auto intro = std::find(screen.begin(), screen.end(),
                                 "Flashing 4 units at once, through SIM00001, SIM00002, SIM00003, SIM00004.");
    ASSERT_NE(intro, screen.end()) << run.output;
    std::string after;
    for (auto line = intro + 1; line != screen.end(); ++line) after += *line + "\n";
    EXPECT_EQ(masked_elapsed(after),
              "SIM00001  PASS\n"
              "SIM00002  PASS\n"
              "SIM00003  FAIL  transfer  CMD_RESPONSE_UNSUCCESS  [5 / 981] Communication break !\n"
              "SIM00004  PASS\n"
              "\n"
              "SIM00001  flashed  T s\n"
              "SIM00002  flashed  T s\n"
              "SIM00003  ProgramStart : {36868(0x9004): CMD_RESPONSE_UNSUCCESS}  T s\n"
              "SIM00004  flashed  T s\n"
              "\n"
              "3 of 4 units flashed.\n");
    // The bar was drawn on the way, and no plain progress line was written.
    EXPECT_TRUE(contains(run.output, "[##########          ]   50 %")) << run.output;
    EXPECT_FALSE(contains(run.output, "SIM00001  50 %")) << run.output;
}

// --color: PASS green and FAIL red in the live lines on a terminal; the
// screen reads the same words, and into a pipe nothing is painted.
TEST(GangLiveBlock, PaintsPassAndFailOnATerminalWhenAsked) {
    const ConsoleRun run =
        run_console_on_terminal({"--batch", "--all", "--color=always", "5"}, FOUR + ",a2.break_block=5");
    if (run.exit_code == -1) GTEST_SKIP() << "no pseudo-terminals here";
    EXPECT_EQ(run.exit_code, 1) << run.output << run.errors;
    EXPECT_TRUE(contains(run.output, "\x1b[32mPASS\x1b[0m")) << run.output;
    EXPECT_TRUE(contains(run.output, "\x1b[31mFAIL\x1b[0m  transfer  CMD_RESPONSE_UNSUCCESS")) << run.output;
    const std::vector<std::string> screen = terminal_screen(run.output);
    for (const char* line : {"SIM00001  PASS",
                             "SIM00003  FAIL  transfer  CMD_RESPONSE_UNSUCCESS  [5 / 981] "
                             "Communication break !"}) {
        EXPECT_NE(std::find(screen.begin(), screen.end(), line), screen.end()) << line << "\n" << run.output;
    }

    const ConsoleRun piped = run_console({"--batch", "--all", "--color=always", "5"}, FOUR + ",a2.break_block=5");
    EXPECT_EQ(piped.exit_code, 1) << piped.errors;
    EXPECT_FALSE(contains(piped.output, "\x1b[")) << piped.output;
    EXPECT_TRUE(contains(piped.output, "SIM00001  PASS")) << piped.output;
}

// ---- each adapter's wire ------------------------------------------------------

TEST(GangWire, EachChildTalksToItsOwnAdapterAndABrokenUnitStopsOnlyItsOwnRun) {
    GangRun run;
    run_gang(run, {"--batch", "--all", "5"}, FOUR + ",a2.break_block=5");
    ASSERT_EQ(run.child.exit_code, 1) << run.child.output << run.child.errors;
    for (size_t k = 0; k < 4; ++k) {
        const std::string& serial = SERIALS[k];
        const std::string wire = run.wire(serial);
        ASSERT_TRUE(contains(wire, " open")) << serial << " opened its adapter";
        // Each child's world shows the adapter it opened and no other one:
        // every line names adapter k.
        std::istringstream lines(wire);
        for (std::string line; std::getline(lines, line);) {
            ASSERT_TRUE(contains(line, " [" + std::to_string(k) + "] ")) << serial << ": " << line;
        }
        const bool broken = serial == "SIM00003";
        EXPECT_EQ(contains(wire, "unit> BB"), broken) << serial;
        // A flashed unit has sent the verification byte DD.
        EXPECT_EQ(contains(wire, "unit> DD"), !broken) << serial;
    }
}

TEST(GangWire, OnlyTheNamedAdaptersAreOpened) {
    GangRun run;
    run_gang(run, {"--batch", "--serial=SIM00004", "--serial=SIM00002", "5"}, FOUR);
    ASSERT_EQ(run.child.exit_code, 0) << run.child.output << run.child.errors;
    EXPECT_TRUE(run.wire_written("SIM00002"));
    EXPECT_TRUE(run.wire_written("SIM00004"));
    EXPECT_FALSE(run.wire_written("SIM00001"));
    EXPECT_FALSE(run.wire_written("SIM00003"));
}

// ---- nothing is started before the run is sure to go ahead ---------------------

TEST(GangRefused, ConflictingOptionsAreAUsageErrorAndTouchNoAdapter) {
    GangRun run;
    run_gang(run, {"--batch", "--all", "--port=sim0", "5"}, FOUR);
    EXPECT_EQ(run.child.exit_code, 2);
    EXPECT_EQ(run.child.output, "");
    EXPECT_EQ(run.child.errors,
              "tarvo-flash: '--all' cannot be combined with '--port'\n"
              "Usage: tarvo-flash [ADDRESS]\n"
              "       tarvo-flash [OPTION]... [ADDRESS]\n"
              "Try 'tarvo-flash --help' for more information.\n");
    EXPECT_TRUE(std::filesystem::is_empty(run.folder.path())) << "not even the list of adapters was read";
}

TEST(GangRefused, AnImageOrLogThatFailsEndsTheRunBeforeAnyChild) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    const Case cases[] = {{{"--batch", "--all", "--image=/nonexistent/release.bin", "5"}, 4},
                          {{"--batch", "--all", "--log=/nonexistent/runs.jsonl", "5"}, 5},
                          {{"--batch", "--all", "--trace", "--trace-file=/nonexistent/t.log", "5"}, 5}};
    for (const Case& c : cases) {
        GangRun run;
        run_gang(run, c.args, FOUR);
        EXPECT_EQ(run.child.exit_code, c.exit_code) << c.args[2];
        EXPECT_FALSE(contains(run.child.output, "Flashing")) << c.args[2];
        for (const std::string& serial : SERIALS) EXPECT_FALSE(run.wire_written(serial)) << c.args[2];
    }
}

// ---- a record per unit -----------------------------------------------------

TEST(GangLog, EachUnitAppendsARecordOfItsOwn) {
    const TempFile log("tarvo-gang-log");
    GangRun run;
    run_gang(run, {"--batch", "--all", "--log=" + log.name(), "5"}, FOUR + ",a2.break_block=5");
    ASSERT_EQ(run.child.exit_code, 1) << run.child.output << run.child.errors;
    std::istringstream lines(read_text_file(log.name()));
    std::string line;
    std::set<std::string> flashed, failed;
    while (std::getline(lines, line)) {
        const nlohmann::json record = nlohmann::json::parse(line);
        EXPECT_EQ(record.at("address"), 5);
        const std::string serial = record.at("serial");
        EXPECT_EQ(record.at("port"), "sim" + std::to_string(serial.back() - '1'));
        if (record.at("result") == "flashed") {
            EXPECT_EQ(record.at("exit_status"), 0);
            flashed.insert(serial);
        } else {
            EXPECT_EQ(record.at("result"), "unit_failed");
            EXPECT_EQ(record.at("exit_status"), 1);
            EXPECT_EQ(record.at("status_name"), "CMD_RESPONSE_UNSUCCESS");
            EXPECT_EQ(record.at("stage"), "ProgramStart");
            failed.insert(serial);
        }
    }
    EXPECT_EQ(flashed, (std::set<std::string>{"SIM00001", "SIM00002", "SIM00004"}));
    EXPECT_EQ(failed, (std::set<std::string>{"SIM00003"}));
}

// ---- traces of several units in one file -------------------------------------

TEST(GangTrace, EachChildsLinesCarryItsSerialNumberAndNeverInterleave) {
    const TempFile traces("tarvo-gang-trace");
    GangRun run;
    run_gang(run, {"--batch", "--all", "--trace=2", "--trace-file=" + traces.name(), "5"}, FOUR);
    ASSERT_EQ(run.child.exit_code, 0) << run.child.output << run.child.errors;
    EXPECT_EQ(run.child.errors, "");
    std::istringstream lines(read_text_file(traces.name()));
    std::string line;
    size_t blocks[4] = {};
    size_t untagged = 0;
    size_t headers[4] = {}, untagged_headers = 0;  // the parent's and each child's run
    while (std::getline(lines, line)) {
        if (line.rfind("# run ", 0) == 0) {
            size_t k = 0;
            while (k < 4 && !contains(line, " [" + SERIALS[k] + "]: ")) ++k;
            ++(k < 4 ? headers[k] : untagged_headers);
            continue;
        }
        ASSERT_EQ(line.rfind("[", 0), 0u) << line;
        const size_t level = line.find("] L");
        ASSERT_NE(level, std::string::npos) << line;
        bool tagged = false;
        for (size_t k = 0; k < 4; ++k) {
            if (line.find("[" + SERIALS[k] + "] ") == level + 6) {
                tagged = true;
                if (contains(line, "Prebacivanje paketa u toku")) ++blocks[k];
            }
        }
        if (!tagged) ++untagged;
    }
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(blocks[k], 981u) << SERIALS[k];
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(headers[k], 1u) << SERIALS[k];
    EXPECT_EQ(untagged_headers, 1u);
    EXPECT_GT(untagged, 0u) << "the parent's own listing of the adapters";
}

}  // namespace
