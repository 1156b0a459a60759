// --json end to end: the programme runs against simulated units (virtual
// clock) and its standard output is read as events, one JSON object a line.
// For one unit and for several at once: every line an event of schema 1,
// the events of each run in order, ids that tie them together, the record
// in run_ended the same one the --log file gets, and standard error the
// same as without --json.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_file.h"
#include "tests/support/text_lines.h"

namespace {

using nlohmann::json;

std::vector<json> lines_as_json(const std::string& text) {
    std::vector<json> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows console's line end
        out.push_back(json::parse(line, nullptr, false));
    }
    return out;
}

// A run of the programme with each adapter's wire in a folder of its own,
// and a --log file.
struct JsonRun {
    TempFolder folder{"tarvo-json"};
    ChildRun child;
    std::vector<json> events;
    std::vector<json> records;  // the --log file's

    void go(std::vector<std::string> args, const std::string& scenario) {
        args.insert(args.begin(), "--log=" + (folder.path() / "runs.jsonl").string());
        child = run_child(TARVO_SIMTEST_EXE, args,
                          {{"TARVO_SIM_SCENARIO", scenario},
                           {"TARVO_SIM_TRANSCRIPT", (folder.path() / "wire-{serial}.txt").string()}});
#if defined(_WIN32)
        child.errors = with_lf_line_ends(child.errors);
#endif
        events = lines_as_json(child.output);
        records = lines_as_json(read_text_file(folder.path() / "runs.jsonl"));
    }
};

// Every line of standard output is an object of schema 1 with its name.
void expect_only_events(const JsonRun& run) {
    ASSERT_FALSE(run.events.empty()) << run.child.errors;
    for (const json& event : run.events) {
        ASSERT_TRUE(event.is_object()) << run.child.output;
        EXPECT_EQ(event.value("schema", 0), 1) << event.dump();
        EXPECT_TRUE(event.contains("event") && event["event"].is_string()) << event.dump();
    }
}

// The events of one run, in order: run_began, the progress events at each
// tenth up to `last_tenth` (-1: none), run_ended; every one with the run's
// id, and the record the one the --log file holds.
void expect_one_run(const std::vector<json>& events, int last_tenth, const json& logged, const std::string& what) {
    ASSERT_GE(events.size(), 2u) << what;
    const json& began = events.front();
    const json& ended = events.back();
    EXPECT_EQ(began["event"], "run_began") << what;
    EXPECT_EQ(ended["event"], "run_ended") << what;
    const json run_id = began["run_id"];
    ASSERT_TRUE(run_id.is_string()) << what;
    std::vector<int> tenths;
    for (size_t k = 1; k + 1 < events.size(); ++k) {
        EXPECT_EQ(events[k]["event"], "progress") << what;
        EXPECT_EQ(events[k]["run_id"], run_id) << what;
        tenths.push_back(events[k].value("percent", -1));
    }
    std::vector<int> expected;
    for (int p = 0; p <= last_tenth; p += 10) expected.push_back(p);
    EXPECT_EQ(tenths, expected) << what;
    EXPECT_EQ(ended["run_id"], run_id) << what;
    ASSERT_TRUE(ended["record"].is_object()) << what;
    EXPECT_EQ(ended["record"]["run_id"], run_id) << what;
    EXPECT_EQ(ended["record"], logged) << what;
}

// ---- one unit ------------------------------------------------------------------

struct OneCase {
    const char* name;
    std::string scenario;
    int exit_code;
    int last_tenth;      // the progress the run reached; -1: none
    const char* result;  // the record's
    const char* status_name;
};

void PrintTo(const OneCase& c, std::ostream* os) { *os << c.name; }

class JsonOneUnit : public testing::TestWithParam<OneCase> {};

TEST_P(JsonOneUnit, BeganProgressAtEachTenthAndEndedWithItsRecord) {
    const OneCase& c = GetParam();
    JsonRun run;
    run.go({"--json", "5"}, c.scenario);
    EXPECT_EQ(run.child.exit_code, c.exit_code) << run.child.output << run.child.errors;
    expect_only_events(run);
    ASSERT_EQ(run.records.size(), 1u);
    expect_one_run(run.events, c.last_tenth, run.records[0], c.name);
    EXPECT_EQ(run.events.front()["address"], 5);
    EXPECT_TRUE(run.events.front()["gang_id"].is_null());
    const json& record = run.events.back()["record"];
    EXPECT_EQ(record["result"], c.result);
    EXPECT_EQ(record["status_name"], c.status_name);
    EXPECT_EQ(record["exit_status"], c.exit_code);
    EXPECT_EQ(record["address"], 5);
    // The advice is the same as without --json, and nothing waits for Enter.
    JsonRun plain;
    plain.go({"--batch", "5"}, c.scenario);
    EXPECT_EQ(run.child.errors, plain.child.errors);
}

const OneCase kOneCases[] = {
    {"flashed", "", 0, 100, "flashed", "VX_OK"},
    {"breaks_off_at_block_5", "break_block=5", 1, 0, "unit_failed", "CMD_RESPONSE_UNSUCCESS"},
    {"unplugged_at_block_300", "unplug_block=300", 1, 30, "unit_failed", "ERR_FTDI_READ"},
    {"no_adapter", "adapters=0", 3, -1, "no_adapter", "NO_FTDI_COMM_DEVICES"},
};
INSTANTIATE_TEST_SUITE_P(Table, JsonOneUnit, testing::ValuesIn(kOneCases),
                         [](const testing::TestParamInfo<OneCase>& info) { return std::string(info.param.name); });

// ---- several units at once ---------------------------------------------------------

TEST(JsonGang, EachUnitsEventsInOrderThenTheGangsSummary) {
    JsonRun run;
    run.go({"--json", "--all", "5"}, "adapters=4,units=each,a2.break_block=5");
    EXPECT_EQ(run.child.exit_code, 1) << run.child.output << run.child.errors;
    expect_only_events(run);
    ASSERT_EQ(run.records.size(), 4u);

    // The summary comes last, once.
    const json& summary = run.events.back();
    ASSERT_EQ(summary["event"], "gang_summary") << run.child.output;
    const json gang_id = summary["gang_id"];
    ASSERT_TRUE(gang_id.is_string());

    // Each unit's events, by its name, in the order they came.
    std::map<std::string, std::vector<json>> by_unit;
    for (size_t k = 0; k + 1 < run.events.size(); ++k) {
        const json& event = run.events[k];
        EXPECT_NE(event["event"], "gang_summary");
        EXPECT_EQ(event["gang_id"], gang_id) << event.dump();
        by_unit[event.value("unit", "")].push_back(event);
    }
    std::map<std::string, json> logged;
    for (const json& record : run.records) logged[record.value("serial", "")] = record;
    const std::string serials[] = {"SIM00001", "SIM00002", "SIM00003", "SIM00004"};
    ASSERT_EQ(by_unit.size(), 4u) << run.child.output;
    for (const std::string& serial : serials) {
        const bool broken = serial == "SIM00003";
        expect_one_run(by_unit[serial], broken ? 0 : 100, logged[serial], serial);
        const json& record = by_unit[serial].back()["record"];
        EXPECT_EQ(record["gang_id"], gang_id) << serial;
        EXPECT_EQ(record["result"], broken ? "unit_failed" : "flashed") << serial;
    }

    // The summary: every unit in the gang's order, with its run's outcome.
    EXPECT_EQ(summary["total"], 4);
    EXPECT_EQ(summary["flashed"], 3);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["exit_status"], 1);
    ASSERT_EQ(summary["units"].size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        const json& unit = summary["units"][k];
        const bool broken = serials[k] == "SIM00003";
        EXPECT_EQ(unit["unit"], serials[k]);
        EXPECT_EQ(unit["adapter"], serials[k]);
        EXPECT_EQ(unit["adapter_by"], "serial");
        EXPECT_EQ(unit["run_id"], logged[serials[k]]["run_id"]);
        EXPECT_EQ(unit["result"], broken ? "unit_failed" : "flashed");
        EXPECT_EQ(unit["exit_status"], broken ? 1 : 0);
        EXPECT_EQ(unit["text"], broken ? "ProgramStart : {36868(0x9004): CMD_RESPONSE_UNSUCCESS}" : "flashed");
    }
    // The advice is the same as without --json.
    EXPECT_EQ(run.child.errors,
              "tarvo-flash: SIM00003: the transfer broke off at block 5 of 981.\n"
              "  Check the cable and the bus for loose contacts and noise, then flash the unit again;\n"
              "  its firmware is incomplete until then.\n");
}

TEST(JsonGang, SlotsNameTheUnitsOfTheirEvents) {
    JsonRun run;
    std::ofstream(run.folder.path() / "line.slots", std::ios::binary) << "bay 1 1-1.2\nbay 2 1-1.1\n";
    run.go({"--json", "--slots=" + (run.folder.path() / "line.slots").string(), "5"}, "adapters=2,units=each");
    EXPECT_EQ(run.child.exit_code, 0) << run.child.output << run.child.errors;
    expect_only_events(run);
    for (size_t k = 0; k + 1 < run.events.size(); ++k) {
        const json& event = run.events[k];
        EXPECT_TRUE(event["unit"] == "bay 1" || event["unit"] == "bay 2") << event.dump();
        EXPECT_EQ(event["slot"], event["unit"]) << event.dump();
    }
    const json& summary = run.events.back();
    ASSERT_EQ(summary["event"], "gang_summary");
    EXPECT_EQ(summary["units"][0]["unit"], "bay 1");
    EXPECT_EQ(summary["units"][0]["slot"], "bay 1");
    EXPECT_EQ(summary["units"][0]["adapter"], "1-1.2");
    EXPECT_EQ(summary["units"][0]["adapter_by"], "location");
}

// An image refused before any adapter: the gang ends with the record of that,
// and no unit's run is started.
TEST(JsonGang, AnImageRefusedEndsTheGangWithItsRecord) {
    JsonRun run;
    run.go({"--json", "--all", "--expect-sha256=" + std::string(64, 'a'), "5"}, "adapters=2,units=each");
    EXPECT_EQ(run.child.exit_code, 4) << run.child.output << run.child.errors;
    expect_only_events(run);
    ASSERT_EQ(run.events.size(), 1u) << run.child.output;
    EXPECT_EQ(run.events[0]["event"], "run_ended");
    EXPECT_EQ(run.events[0]["record"]["result"], "image_refused");
    EXPECT_EQ(run.events[0]["record"], run.records.at(0));
}

}  // namespace
