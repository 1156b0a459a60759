// The station and --wait, end to end: the programme runs as a subprocess
// against simulated adapters (virtual clock) that may be plugged in and
// pulled out at given times, with an operator (this test) at its standard
// input who presses Enter, scans serial numbers, types q or sends a stop
// signal once the console shows what they wait for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/http_probe.h"
#include "tests/support/temp_file.h"
#include "tests/support/text_lines.h"

namespace {

using nlohmann::json;

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

using Session = ChildRun;

#if !defined(_WIN32)
// Runs the simulated programme (on the virtual clock unless another
// executable is named) in `folder` with `steps` at its standard input; when
// the steps are done, standard input ends. A step's signal goes to the
// programme's whole process group, as a terminal's Ctrl-C does. Each
// adapter's wire goes to wire-SERIAL.txt in the folder.
Session run_station(const std::vector<std::string>& args, const std::string& scenario,
                    const std::filesystem::path& folder, const std::vector<OperatorStep>& steps,
                    bool on_terminal = false, const char* exe = TARVO_SIMTEST_EXE) {
    ChildOptions options;
    options.environment = {{"TARVO_SIM_SCENARIO", scenario},
                           {"TARVO_SIM_TRANSCRIPT", (folder / "wire-{serial}.txt").string()}};
    options.unset = {"TARVO_SIM_NOW_US", "TARVO_SIM_ORIGIN_US"};
    options.working_directory = folder.string();
    options.steps = steps;
    options.on_terminal = on_terminal;
    // A terminal shows the words without colour unless a test asks for it.
    if (on_terminal) options.environment.emplace_back("NO_COLOR", "1");
    return run_child_with(exe, args, options);
}

std::vector<json> records_in(const std::filesystem::path& log) {
    std::vector<json> out;
    std::istringstream lines(read_text_file(log));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
}

// The records of a session, in the order of their cycles and, within a
// cycle, of their slots (the children of a cycle append in any order).
std::vector<json> in_slot_order(std::vector<json> records, const std::vector<std::string>& slots) {
    const auto rank = [&](const json& r) {
        const std::string name = r["slot"].is_string() ? r["slot"].get<std::string>() : "";
        return std::find(slots.begin(), slots.end(), name) - slots.begin();
    };
    for (auto cycle = records.begin(); cycle != records.end();) {
        auto end = cycle;
        while (end != records.end() && (*end)["gang_id"] == (*cycle)["gang_id"]) ++end;
        std::stable_sort(cycle, end, [&](const json& a, const json& b) { return rank(a) < rank(b); });
        cycle = end;
    }
    return records;
}
#endif

const std::string THREE_SLOTS = "bay 1  1-1.1\nbay 2  1-1.2\nbay 3  1-1.3\n";

// ---- sessions triggered by Enter and by scanned serial numbers ---------------------------

struct EnterCase {
    const char* name;
    std::string map;  // the slot map; empty: no --slots
    std::vector<std::string> args;
    std::string scenario;
    std::string input;  // everything the operator types, then the input ends
    int exit_code;
    std::vector<std::string> said;  // lines of standard output, in this order
    // Per record, in cycle and slot order: its slot (or serial), its result,
    // its board_serial tag ("" for none) and the number of its cycle.
    std::vector<std::vector<std::string>> records;
};

void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }

class StationByEnter : public testing::TestWithParam<EnterCase> {};

TEST_P(StationByEnter, FlashesEverySlotPerTriggerAndCountsTheSession) {
#if defined(_WIN32)
    GTEST_SKIP() << "the operator at standard input is played on POSIX systems";
#else
    const EnterCase& c = GetParam();
    TempFolder folder("tarvo-station");
    std::vector<std::string> args = {"--station", "--log=runs.jsonl"};
    if (!c.map.empty()) {
        write_file(folder.path() / "line.slots", c.map);
        args.push_back("--slots=line.slots");
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Session s = run_station(args, c.scenario, folder.path(), {{"", c.input, 0}});
    ASSERT_FALSE(s.timed_out) << s.output;
    EXPECT_EQ(s.exit_code, c.exit_code) << s.output << s.errors;

    size_t at = 0;
    for (const std::string& line : c.said) {
        const size_t found = s.output.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << s.output;
        at = found + line.size();
    }

    std::vector<std::string> slot_names = {"bay 1", "bay 2", "bay 3"};
    const std::vector<json> records = in_slot_order(records_in(folder.path() / "runs.jsonl"), slot_names);
    ASSERT_EQ(records.size(), c.records.size()) << read_text_file(folder.path() / "runs.jsonl");
    std::set<std::string> sessions;
    std::map<std::string, std::string> gang_of_cycle;  // the cycle's number: its gang id
    for (size_t k = 0; k < records.size(); ++k) {
        const json& r = records[k];
        const std::string who = r["slot"].is_string() ? r["slot"].get<std::string>() : r["serial"].get<std::string>();
        EXPECT_EQ(who, c.records[k][0]) << k;
        EXPECT_EQ(r["result"], c.records[k][1]) << k;
        const std::string board =
            r["tags"].contains("board_serial") ? r["tags"]["board_serial"].get<std::string>() : "";
        EXPECT_EQ(board, c.records[k][2]) << k;
        sessions.insert(r["session_id"].get<std::string>());
        // A gang id per cycle: every record of a cycle has its cycle's, no
        // two cycles have the same.
        const std::string gang = r["gang_id"].get<std::string>();
        const auto [known, first] = gang_of_cycle.emplace(c.records[k][3], gang);
        EXPECT_EQ(known->second, gang) << "record " << k << " is of cycle " << c.records[k][3];
        if (first) {
            for (const auto& [cycle, other] : gang_of_cycle) {
                if (cycle != c.records[k][3]) {
                    EXPECT_NE(other, gang) << "cycles " << cycle << " and " << c.records[k][3];
                }
            }
        }
    }
    // One session.
    if (!records.empty()) {
        EXPECT_EQ(sessions.size(), 1u);
        EXPECT_TRUE(contains(s.output, "Station session " + *sessions.begin() + ".")) << s.output;
    }
#endif
}

const EnterCase kEnterCases[] = {
    {"enter_then_a_scan_for_all_one_slot_fails",
     THREE_SLOTS,
     {},
     "adapters=3,units=each,a1.break_block=5",
     "\nBRD-7\nq\n",
     1,
     {"Ready: press Enter, or scan the board's serial number; q ends the session.",
      "Flashing 3 units at once, through bay 1, bay 2, bay 3.", "PASS  bay 1", "FAIL  bay 2", "PASS  bay 3",
      "Session: 3 units, 2 flashed, 1 failed, yield 66.7 %.", "PASS  bay 1", "FAIL  bay 2", "PASS  bay 3",
      "Session: 6 units, 4 flashed, 2 failed, yield 66.7 %.", "Station session ended after 2 cycles.",
      "Session: 6 units, 4 flashed, 2 failed, yield 66.7 %."},
     {{"bay 1", "flashed", "", "1"},
      {"bay 2", "unit_failed", "", "1"},
      {"bay 3", "flashed", "", "1"},
      {"bay 1", "flashed", "BRD-7", "2"},
      {"bay 2", "unit_failed", "BRD-7", "2"},
      {"bay 3", "flashed", "BRD-7", "2"}}},
    {"a scan per slot as the map says, then the input ends",
     "scan: each\n" + THREE_SLOTS,
     {},
     "adapters=3,units=each",
     "A-1\nA-2\n\n",
     0,
     {"Ready: press Enter, or scan the board in bay 1; q ends the session.", "Scan the board in bay 2 (Enter: none).",
      "Scan the board in bay 3 (Enter: none).", "PASS  bay 1", "PASS  bay 2", "PASS  bay 3",
      "Station session ended after 1 cycle.", "Session: 3 units, 3 flashed, 0 failed, yield 100.0 %."},
     {{"bay 1", "flashed", "A-1", "1"}, {"bay 2", "flashed", "A-2", "1"}, {"bay 3", "flashed", "", "1"}}},
    {"one adapter is a gang of one",
     "",
     {"--serial=SIM00001"},
     "",
     "\n  S-9  \n",
     0,
     {"PASS  SIM00001", "Session: 1 unit, 1 flashed, 0 failed, yield 100.0 %.", "PASS  SIM00001",
      "Station session ended after 2 cycles.", "Session: 2 units, 2 flashed, 0 failed, yield 100.0 %."},
     {{"SIM00001", "flashed", "", "1"}, {"SIM00001", "flashed", "S-9", "2"}}},
    // The scanner's lines: control characters shown as '?' (a CR before the
    // line end dropped), a line past 128 bytes cut there, and lines that
    // come faster than the cycles run (all typed at once here) each taken
    // in turn by a cycle of its own.
    {"a scanner's lines with control characters, too long, and faster than the cycles",
     "",
     {"--serial=SIM00001"},
     "",
     "A\x01"
     "B\x1b[C\x7f\r\n" +
         std::string(200, 'X') + "\nS-3\nq\n",
     0,
     {"PASS  SIM00001", "PASS  SIM00001", "PASS  SIM00001", "Station session ended after 3 cycles.",
      "Session: 3 units, 3 flashed, 0 failed, yield 100.0 %."},
     {{"SIM00001", "flashed", "A?B?[C?", "1"},
      {"SIM00001", "flashed", std::string(128, 'X'), "2"},
      {"SIM00001", "flashed", "S-3", "3"}}},
    {"no cycle at all",
     THREE_SLOTS,
     {},
     "adapters=3,units=each",
     "q\n\n",
     0,
     {"Station session ended after 0 cycles.", "Session: 0 units, 0 flashed, 0 failed."},
     {}},
    {"a slot without its adapter is said and the station re-arms",
     THREE_SLOTS,
     {},
     "adapters=2,units=each",
     "\n",
     0,
     {"Ready: press Enter, or scan the board's serial number; q ends the session.",
      "Ready: press Enter, or scan the board's serial number; q ends the session.",
      "Station session ended after 0 cycles."},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Table, StationByEnter, testing::ValuesIn(kEnterCases),
                         [](const testing::TestParamInfo<EnterCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// ---- on a terminal ---------------------------------------------------------------------

#if !defined(_WIN32)
const char kPassLetters[] =
    "  bay 1    ####   ##    ###   ###\n"
    "           #  #  #  #  #     #\n"
    "           ####  ####   ##    ##\n"
    "           #     #  #     #     #\n"
    "           #     #  #  ###   ###\n";
const char kFailLetters[] =
    "  bay 2    ####   ##   ###  #\n"
    "           #     #  #   #   #\n"
    "           ###   ####   #   #\n"
    "           #     #  #   #   #\n"
    "           #     #  #  ###  ####\n";

// On a terminal each unit's verdict stands in letters five lines high beside
// its slot's name, so that it can be read from across the fixture.
TEST(StationOnATerminal, ShowsEachVerdictInLargeLetters) {
    TempFolder folder("tarvo-station");
    write_file(folder.path() / "line.slots", "bay 1  1-1.1\nbay 2  1-1.2\n");
    const Session s =
        run_station({"--station", "--slots=line.slots"}, "adapters=2,units=each,a1.break_block=5", folder.path(),
                    {{"Ready: press Enter", "\n", 0}, {"Session: 2 units", "q\n", 0}}, true);
    ASSERT_FALSE(s.timed_out) << s.output;
    EXPECT_EQ(s.exit_code, 1) << s.output << s.errors;
    EXPECT_TRUE(contains(s.output, kPassLetters)) << s.output;
    EXPECT_TRUE(contains(s.output, kFailLetters)) << s.output;
    EXPECT_FALSE(contains(s.output, "PASS  bay 1")) << "the one-line verdict is for pipes and files";
}
#endif

// ---- adapters plugged in and pulled out ------------------------------------------------

#if !defined(_WIN32)
TEST(StationByPlug, FlashesEachSlotAsItsAdapterAppearsAndReArmsWhenItLeaves) {
    TempFolder folder("tarvo-station");
    write_file(folder.path() / "line.slots", "bay 1  1-1.1\nbay 2  1-1.2\n");
    // Bay 1: a unit from 1 s to 10 s, then another (SIM00003, same place) from
    // 12 s. Bay 2: a unit plugged in at 2 s and pulled out at 3 s, amid its run.
    const std::string scenario =
        "adapters=3,units=each,a0.appear=1,a0.leave=10,a1.appear=2,a1.leave=3,a2.location=1-1.1,a2.appear=12";
    const Session s = run_station({"--station=plug", "--slots=line.slots", "--log=runs.jsonl"}, scenario, folder.path(),
                                  {{"Session: 3 units", "q\n", 0}});
    ASSERT_FALSE(s.timed_out) << s.output;
    EXPECT_EQ(s.exit_code, 1) << s.output << s.errors;

    const std::vector<std::string> said = {
        "Ready: plug a unit into a slot; q ends the session.",
        "bay 1: flashing the unit plugged in.",
        "bay 1  1-1.1  PASS",
        "PASS  bay 1",
        "Session: 1 unit, 1 flashed, 0 failed, yield 100.0 %.",
        "bay 2: flashing the unit plugged in.",
        "bay 2  1-1.2  FAIL  transfer  ERR_FTDI_READ",
        "FAIL  bay 2",
        "Session: 2 units, 1 flashed, 1 failed, yield 50.0 %.",
        "bay 2: ready for the next unit.",
        "bay 1: ready for the next unit.",
        "bay 1: flashing the unit plugged in.",
        "PASS  bay 1",
        "Station session ended after 3 cycles.",
        "Session: 3 units, 2 flashed, 1 failed, yield 66.7 %.",
    };
    size_t at = 0;
    for (const std::string& line : said) {
        const size_t found = s.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << s.output;
        at = found + line.size();
    }

    const std::vector<json> records = records_in(folder.path() / "runs.jsonl");
    ASSERT_EQ(records.size(), 3u);
    const std::vector<std::vector<std::string>> expected = {
        {"bay 1", "SIM00001", "flashed", "VX_OK"},
        {"bay 2", "SIM00002", "unit_failed", "ERR_FTDI_READ"},  // the driver's status for a device that is gone
        {"bay 1", "SIM00003", "flashed", "VX_OK"},
    };
    for (size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k]["slot"], expected[k][0]) << k;
        EXPECT_EQ(records[k]["serial"], expected[k][1]) << k;
        EXPECT_EQ(records[k]["result"], expected[k][2]) << k;
        EXPECT_EQ(records[k]["status_name"], expected[k][3]) << k;
        EXPECT_EQ(records[k]["location"], k == 1 ? "1-1.2" : "1-1.1") << k;
        EXPECT_EQ(records[k]["session_id"], records[0]["session_id"]) << k;
    }
    // Each adapter's wire: bay 2's unplugged while the host was sending.
    const std::string wire = read_text_file(folder.path() / "wire-SIM00002.txt");
    EXPECT_TRUE(contains(wire, "2.000000 [1] plug")) << wire;
    EXPECT_TRUE(contains(wire, "3.000000 [1] unplug")) << wire;
}

// A unit plugged into a slot while another slot's unit is being flashed is
// flashed at once, not after it: bay 1's unit is held at block 300 until bay
// 2's run has begun (a station that waited for bay 1 first would wait for
// ever). On the real clock, where bay 2's adapter appears while bay 1's
// child process runs on.
TEST(StationByPlug, FlashesAUnitPluggedInWhileAnotherIsBeingFlashed) {
    TempFolder folder("tarvo-station");
    write_file(folder.path() / "line.slots", "bay 1  1-1.1\nbay 2  1-1.2\n");
    OperatorStep releasing("bay 2: flashing the unit plugged in.");
    releasing.make_file = (folder.path() / "released").string();
    const Session s =
        run_station({"--station=plug", "--slots=line.slots", "--log=runs.jsonl"},
                    "adapters=2,units=each,a0.appear=0.2,a1.appear=1.5,a0.resend_block=300:until=released",
                    folder.path(), {releasing, {"Session: 2 units", "q\n", 0}}, false, TARVO_SIM_EXE);
    ASSERT_FALSE(s.timed_out) << s.output;
    EXPECT_EQ(s.exit_code, 0) << s.output << s.errors;
    const size_t second_began = s.output.find("bay 2: flashing the unit plugged in.");
    const size_t first_passed = s.output.find("PASS  bay 1");
    ASSERT_NE(second_began, std::string::npos) << s.output;
    ASSERT_NE(first_passed, std::string::npos) << s.output;
    EXPECT_LT(second_began, first_passed) << s.output;
    EXPECT_TRUE(contains(s.output, "Session: 2 units, 2 flashed, 0 failed, yield 100.0 %.")) << s.output;
    const std::vector<json> records = records_in(folder.path() / "runs.jsonl");
    ASSERT_EQ(records.size(), 2u);
    for (const json& record : records) EXPECT_EQ(record["result"], "flashed") << record;
}

// A freshly plugged adapter whose port may not be opened yet (its device
// node not yet given its group) is flashed once it may be, within a bound;
// past it, the unit is flashed anyway and its run says why it failed.
struct SettleCase {
    const char* name;
    const char* settle;  // seconds the port stays closed after the plug
    const char* result;
    const char* status_name;
};

class PlugSettle : public testing::TestWithParam<SettleCase> {};

TEST_P(PlugSettle, WaitsForThePortToOpenWithinABound) {
    const SettleCase& c = GetParam();
    TempFolder folder("tarvo-station");
    write_file(folder.path() / "line.slots", "bay 1  1-1.1\n");
    const std::string scenario = std::string("a0.appear=1,a0.settle=") + c.settle;
    const Session s = run_station({"--station=plug", "--slots=line.slots", "--log=runs.jsonl"}, scenario, folder.path(),
                                  {{"Session: 1 unit", "q\n", 0}});
    ASSERT_FALSE(s.timed_out) << s.output;
    const std::vector<json> records = records_in(folder.path() / "runs.jsonl");
    ASSERT_EQ(records.size(), 1u) << s.output << s.errors;
    EXPECT_EQ(records[0]["result"], c.result) << s.output << s.errors;
    EXPECT_EQ(records[0]["status_name"], c.status_name);
    EXPECT_EQ(s.exit_code, std::string(c.result) == "flashed" ? 0 : 1);
}

const SettleCase kSettleCases[] = {
    {"closed_for_a_moment", "0.6", "flashed", "VX_OK"},
    {"closed_past_the_bound", "30", "no_adapter", "VX_FT_DEVICE_NOT_OPENED"},
};
INSTANTIATE_TEST_SUITE_P(Table, PlugSettle, testing::ValuesIn(kSettleCases),
                         [](const testing::TestParamInfo<SettleCase>& info) { return std::string(info.param.name); });

TEST(StationByPlug, NeedsItsSlotsNamed) {
    TempFolder folder("tarvo-station");
    const Session s = run_station({"--station=plug"}, "", folder.path(), {});
    EXPECT_EQ(s.exit_code, 2);
    EXPECT_TRUE(contains(s.errors, "'--station=plug' needs its slots named, by '--slots', '--location' or '--serial'"))
        << s.errors;
}

// Stop signals while units are being flashed, sent to the programme's
// process group as a terminal sends Ctrl-C: the first Ctrl-C lets the runs
// end and then ends the session; a second one, or SIGTERM, stops the runs at
// once, recorded as interrupted. The unit is held at block 300 until the
// operator makes the file "released" (a step's make_file, in the session's
// folder), so a run cannot end before the signals have come.
struct RunningStopCase {
    const char* name;
    std::vector<std::string> args;
    const char* scenario;
    std::vector<OperatorStep> steps;
    const char* result;  // the unit's record
    int exit_code;
    const char* notice;  // what the operator is told at the first Ctrl-C; "" for nothing

    friend void PrintTo(const RunningStopCase& c, std::ostream* os) { *os << c.name; }
};

class StationStopWhileFlashing : public testing::TestWithParam<RunningStopCase> {};

TEST_P(StationStopWhileFlashing, EndsTheSessionAfterTheRunsOrStopsThem) {
    const RunningStopCase& c = GetParam();
    TempFolder folder("tarvo-station");
    write_file(folder.path() / "line.slots", "bay 1  1-1.1\n");
    std::vector<OperatorStep> steps = c.steps;
    for (OperatorStep& step : steps)
        if (!step.make_file.empty()) step.make_file = (folder.path() / step.make_file).string();
    const Session s = run_station(c.args, c.scenario, folder.path(), steps);
    ASSERT_FALSE(s.timed_out) << s.output;
    EXPECT_EQ(s.exit_code, c.exit_code) << s.output << s.errors;
    const std::vector<json> records = records_in(folder.path() / "runs.jsonl");
    ASSERT_EQ(records.size(), 1u) << s.output << s.errors;
    EXPECT_EQ(records[0]["result"], c.result) << s.output << s.errors;
    EXPECT_EQ(contains(s.output, "Ctrl-C: the session ends"), *c.notice != '\0') << s.output;
    EXPECT_TRUE(contains(s.output, c.notice)) << s.output;
    EXPECT_TRUE(contains(s.output, "Station session ended after 1 cycle.\n")) << s.output;
}

const std::vector<std::string> kEnterSession = {"--station", "--log=runs.jsonl"};
const std::vector<std::string> kPlugSession = {"--station=plug", "--slots=line.slots", "--log=runs.jsonl"};
const char kCycleNotice[] = "Ctrl-C: the session ends after this cycle; press Ctrl-C again to stop the runs now.\n";

const char kHeld[] = "resend_block=300:until=released";
const char kPluggedHeld[] = "a0.appear=0.2,resend_block=300:until=released";
// The operator's step that lets the held unit go on once `seen` has come.
OperatorStep releasing_on(const char* seen) {
    OperatorStep step(seen);
    step.make_file = "released";
    return step;
}

const RunningStopCase kRunningStopCases[] = {
    {"ctrl_c_once_lets_the_cycle_end",
     kEnterSession,
     kHeld,
     {{"", "\n", 0}, {"unit  20 %", "", SIGINT}, releasing_on("Ctrl-C: the session ends")},
     "flashed",
     128 + SIGINT,
     kCycleNotice},
    {"ctrl_c_twice_stops_the_runs",
     kEnterSession,
     kHeld,
     {{"", "\n", 0}, {"unit  20 %", "", SIGINT}, {"press Ctrl-C again", "", SIGINT}},
     "interrupted",
     128 + SIGINT,
     kCycleNotice},
    {"sigterm_stops_the_runs",
     kEnterSession,
     kHeld,
     {{"", "\n", 0}, {"unit  20 %", "", SIGTERM}},
     "interrupted",
     128 + SIGTERM,
     ""},
    {"plugged_ctrl_c_once_lets_the_run_end",
     kPlugSession,
     kPluggedHeld,
     {{"bay 1  1-1.1  20 %", "", SIGINT}, releasing_on("Ctrl-C: the session ends")},
     "flashed",
     128 + SIGINT,
     "Ctrl-C: the session ends once the units being flashed are done; press Ctrl-C again to stop them now.\n"},
    {"plugged_sigterm_stops_the_run",
     kPlugSession,
     kPluggedHeld,
     {{"bay 1  1-1.1  20 %", "", SIGTERM}},
     "interrupted",
     128 + SIGTERM,
     ""},
};
INSTANTIATE_TEST_SUITE_P(Table, StationStopWhileFlashing, testing::ValuesIn(kRunningStopCases),
                         [](const testing::TestParamInfo<RunningStopCase>& info) {
                             return std::string(info.param.name);
                         });

// A stop signal while the station waits for its trigger ends the session
// with its summary and 128 + N, after the cycle that ran.
TEST(StationStop, ASignalEndsTheSessionWithItsSummary) {
    TempFolder folder("tarvo-station");
    const Session s = run_station({"--station", "--log=runs.jsonl"}, "", folder.path(),
                                  {{"", "\n", 0}, {"Session: 1 unit", "", SIGTERM}});
    ASSERT_FALSE(s.timed_out) << s.output;
    EXPECT_EQ(s.exit_code, 128 + SIGTERM) << s.output << s.errors;
    EXPECT_TRUE(contains(s.output,
                         "Station session ended after 1 cycle.\n"
                         "Session: 1 unit, 1 flashed, 0 failed, yield 100.0 %.\n"))
        << s.output;
    EXPECT_EQ(records_in(folder.path() / "runs.jsonl").size(), 1u);
}

// With --json, a session's standard output is its events only: each unit's
// run, each cycle's gang summary, the session's counts after every cycle
// and, last, its final counts.
TEST(StationJson, WritesTheEventsOfEveryCycleAndTheSessionCounts) {
    TempFolder folder("tarvo-station");
    write_file(folder.path() / "line.slots", "bay 1  1-1.1\nbay 2  1-1.2\n");
    const Session s =
        run_station({"--station", "--json", "--slots=line.slots"}, "adapters=2,units=each,a1.break_block=5",
                    folder.path(), {{"", "\n", 0}, {"\"event\":\"session\"", "q\n", 0}});
    ASSERT_FALSE(s.timed_out) << s.output;
    EXPECT_EQ(s.exit_code, 1) << s.output << s.errors;
    std::vector<json> events;
    std::istringstream lines(s.output);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(json::accept(line)) << "not an event: " << line;
        events.push_back(json::parse(line));
    }
    std::vector<std::string> names;
    for (const json& e : events) {
        EXPECT_EQ(e["schema"], 1);
        const std::string name = e["event"];
        if (name != "progress") names.push_back(name);
    }
    ASSERT_EQ(std::count(names.begin(), names.end(), "run_ended"), 2) << s.output;
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[names.size() - 3], "gang_summary");
    EXPECT_EQ(names[names.size() - 2], "session");
    EXPECT_EQ(names.back(), "session");
    const json& cycle = events[events.size() - 2];
    const json& last = events.back();
    EXPECT_EQ(cycle["ended"], false);
    EXPECT_EQ(last["ended"], true);
    EXPECT_EQ(last["cycles"], 1);
    EXPECT_EQ(last["flashed"], 1);
    EXPECT_EQ(last["failed"], 1);
    EXPECT_EQ(last["session_id"], cycle["session_id"]);
}

// Ctrl-C ends a wait without end as it ends a run: with the run's record,
// interrupted, and 128 + N.
TEST(StationStop, CtrlCEndsAWaitWithoutEnd) {
    TempFolder folder("tarvo-station");
    const Session s = run_station({"--wait", "--batch", "--log=runs.jsonl"}, "adapters=0", folder.path(),
                                  {{"Waiting for the adapter to be plugged in (Ctrl-C ends).", "", SIGINT}});
    ASSERT_FALSE(s.timed_out) << s.output;
    EXPECT_EQ(s.exit_code, 128 + SIGINT) << s.output << s.errors;
    const std::vector<json> records = records_in(folder.path() / "runs.jsonl");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "interrupted");
}
#endif

// ---- --wait -----------------------------------------------------------------------------

struct WaitCase {
    const char* name;
    std::vector<std::string> args;
    std::string map;  // a slot map line.slots; empty: none
    std::string scenario;
    int exit_code;
    std::string said;  // in standard output
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class Wait : public testing::TestWithParam<WaitCase> {};

TEST_P(Wait, WaitsForTheAdapterOrEndsAsWithoutIt) {
    const WaitCase& c = GetParam();
    TempFolder folder("tarvo-wait");
    std::vector<std::string> args = c.args;
    if (!c.map.empty()) {
        write_file(folder.path() / "line.slots", c.map);
        args.push_back("--slots=" + (folder.path() / "line.slots").string());
    }
    const ChildRun run = run_child(TARVO_SIMTEST_EXE, args, {{"TARVO_SIM_SCENARIO", c.scenario}});
    const std::string output = with_lf_line_ends(run.output);
    EXPECT_EQ(run.exit_code, c.exit_code) << output << run.errors;
    EXPECT_TRUE(contains(output, c.said)) << output;
    if (c.exit_code == 3 && c.map.empty()) {
        // Not in time: the status and advice of a run without --wait.
        const ChildRun without = run_child(TARVO_SIMTEST_EXE, {"--batch"}, {{"TARVO_SIM_SCENARIO", "adapters=0"}});
        EXPECT_EQ(run.errors, without.errors);
        EXPECT_EQ(without.exit_code, 3);
    }
}

const WaitCase kWaitCases[] = {
    {"appears_in_time",
     {"--batch", "--wait=5"},
     "",
     "a0.appear=1",
     0,
     "Waiting for the adapter to be plugged in (up to 5 s).\nAdapter: SIM00001"},
    {"appears_without_a_limit",
     {"--batch", "--wait", "--serial=SIM00002"},
     "",
     "adapters=2,units=each,a1.appear=300",
     0,
     "Waiting for the adapter to be plugged in (Ctrl-C ends).\nAdapter: SIM00002"},
    {"there_from_the_start_no_waiting_said", {"--batch", "--wait=5"}, "", "", 0, "Adapter: SIM00001"},
    {"not_in_time",
     {"--batch", "--wait=2.5"},
     "",
     "a0.appear=3",
     3,
     "Waiting for the adapter to be plugged in (up to 2.5 s)."},
    {"every_slot_in_time",
     {"--batch", "--wait=10"},
     "bay 1  1-1.1\nbay 2  1-1.2\n",
     "adapters=2,units=each,a1.appear=4",
     0,
     "2 of 2 units flashed."},
    {"a_slot_not_in_time",
     {"--batch", "--wait=3"},
     "bay 1  1-1.1\nbay 2  1-1.2\n",
     "adapters=2,units=each,a1.appear=4",
     3,
     "Waiting for the adapters to be plugged in (up to 3 s)."},
    {"a_run_whose_adapter_leaves_has_its_status",
     {"--batch", "--wait=5"},
     "",
     "a0.appear=1,a0.leave=2",
     1,
     "ProgramStart : {61443(0xF003): ERR_FTDI_READ}"},
};

INSTANTIATE_TEST_SUITE_P(Table, Wait, testing::ValuesIn(kWaitCases),
                         [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace

// ---- the station over HTTP (--serve) ------------------------------------------------------

#if !defined(_WIN32)
// The port of the station's page, from the line that tells its address.
uint16_t served_port(const std::string& output) {
    const std::string intro = "The station's page and API: http://127.0.0.1:";
    const size_t at = output.find(intro);
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(output.substr(at + intro.size())));
}

// A record without what differs from run to run.
json comparable(json record) {
    for (const char* key : {"time", "elapsed_ms", "run_id", "gang_id", "session_id"}) record.erase(key);
    return record;
}
#endif

TEST(StationServed, ACycleOverHttpGivesTheRecordsOfOneByEnterAndNeedsTheToken) {
#if defined(_WIN32)
    GTEST_SKIP() << "the operator at standard input is played on POSIX systems";
#else
    const std::string scenario = "adapters=3,units=each,a2.break_block=5";
    TempFolder by_enter("tarvo-station");
    write_file(by_enter.path() / "line.slots", THREE_SLOTS);
    const Session enter = run_station({"--station", "--slots=line.slots", "--log=runs.jsonl"}, scenario,
                                      by_enter.path(), {{"", "\nq\n"}});
    ASSERT_FALSE(enter.timed_out);

    TempFolder served("tarvo-station");
    write_file(served.path() / "line.slots", THREE_SLOTS);
    const std::string token = "station-3-token-0123456789";
    write_file(served.path() / "line.token", token + "\n");
    const std::string bearer = "Authorization: Bearer " + token + "\r\n";
    uint16_t port = 0;
    std::vector<int> refused;
    json state;
    json records;
    int started = 0;
    int stopped = 0;
    const auto begin = [&](const std::string& output) {
        port = served_port(output);
        refused.push_back(probe(port, post_request("/api/cycle", "")).status);
        refused.push_back(
            probe(port, post_request("/api/cycle", "", "Authorization: Bearer " + token + "0\r\n")).status);
        started = probe(port, post_request("/api/cycle", "", bearer)).status;
    };
    const auto end = [&] {
        state = json::parse(probe(port, get_request("/api/state")).body, nullptr, false);
        records = json::parse(probe(port, get_request("/api/records")).body, nullptr, false);
        stopped = probe(port, post_request("/api/stop", "", bearer)).status;
    };
    // Standard input ends at once: over HTTP with a token, that ends nothing.
    std::vector<OperatorStep> steps = {{"The station's page and API: http://"}, {"Session: 3 units"}};
    steps[0].read = begin;
    steps[1].read = [&](const std::string&) { end(); };
    const Session s = run_station(
        {"--station", "--slots=line.slots", "--log=runs.jsonl", "--serve=127.0.0.1:0", "--serve-token-file=line.token"},
        scenario, served.path(), steps);
    ASSERT_FALSE(s.timed_out) << s.output << s.errors;
    EXPECT_EQ(s.exit_code, 1) << s.output << s.errors;
    EXPECT_EQ(refused, (std::vector<int>{401, 401}));
    EXPECT_EQ(started, 202);
    EXPECT_EQ(stopped, 202);
    EXPECT_TRUE(contains(s.output, "A cycle started over HTTP.")) << s.output;
    EXPECT_TRUE(contains(s.output, "Station session ended after 1 cycle.")) << s.output;

    const std::vector<std::string> slots = {"bay 1", "bay 2", "bay 3"};
    const std::vector<json> want = in_slot_order(records_in(by_enter.path() / "runs.jsonl"), slots);
    const std::vector<json> got = in_slot_order(records_in(served.path() / "runs.jsonl"), slots);
    ASSERT_EQ(got.size(), 3u);
    ASSERT_EQ(want.size(), 3u);
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(comparable(got[k]), comparable(want[k])) << k;
    // The API's records are the log's.
    ASSERT_TRUE(records.is_array());
    std::vector<json> api(records.begin(), records.end());
    api = in_slot_order(api, slots);
    EXPECT_EQ(api, got);
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["counts"]["flashed"], 2);
    EXPECT_EQ(state["counts"]["failed"], 1);
    for (size_t k = 0; k < got.size(); ++k) {
        const bool flashed = got[k]["result"] == "flashed";
        EXPECT_EQ(state["slots"][k]["state"], flashed ? "pass" : "fail") << k;
        if (!flashed) {
            EXPECT_EQ(state["slots"][k]["outcome"]["stage"], got[k]["stage"]);
        }
    }
#endif
}

TEST(StationServed, RefusesToListenBeyondThisComputerWithoutAToken) {
#if defined(_WIN32)
    GTEST_SKIP() << "the operator at standard input is played on POSIX systems";
#else
    TempFolder folder("tarvo-station");
    const Session s = run_station({"--station", "--serve=0.0.0.0:0"}, "", folder.path(), {});
    EXPECT_EQ(s.exit_code, 2);
    EXPECT_TRUE(contains(s.errors, "without a token: give '--serve-token-file=FILE'")) << s.errors;
    EXPECT_FALSE(contains(s.output, "Ready")) << s.output;
#endif
}
