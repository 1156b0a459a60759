// The --json events as text: the session's counts and its yield, and how a
// gang's parent reads its children's event lines, whatever they hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "app/run/run_events.h"

namespace {

using nlohmann::json;

// ---- the station's session counts ----------------------------------------------

struct SessionCase {
    SessionCounts counts;
    json yield;  // null before any unit
};

TEST(SessionEvent, CountsTheUnitsAndTheirYield) {
    // The yield is flashed over flashed plus failed: 3 flashed and 1 failed give 3 / 4 = 0.75.
    // Without a unit there is nothing to divide by, so the first row expects null rather than 0,
    // which stands for 0 of 4.
    const SessionCase cases[] = {
        {{"", 0, 0, 0, false}, nullptr},
        {{"0123abcd-0000-4000-8000-00000000beef", 2, 3, 1, false}, 0.75},
        {{"s", 1, 0, 4, true}, 0.0},
        {{"s", 5, 16, 0, true}, 1.0},
    };
    for (const SessionCase& c : cases) {
        const json event = json::parse(session_event(c.counts));
        EXPECT_EQ(event["schema"], EVENT_SCHEMA);
        EXPECT_EQ(event["event"], "session");
        // An empty id must leave as JSON null, not as an empty text, so that a reader can tell a
        // session without an id.
        EXPECT_EQ(event["session_id"], c.counts.session_id.empty() ? json(nullptr) : json(c.counts.session_id));
        EXPECT_EQ(event["cycles"], c.counts.cycles);
        EXPECT_EQ(event["flashed"], c.counts.flashed);
        EXPECT_EQ(event["failed"], c.counts.failed);
        EXPECT_EQ(event["units"], c.counts.flashed + c.counts.failed);
        EXPECT_EQ(event["yield"], c.yield);
        EXPECT_EQ(event["ended"], c.counts.ended);
    }
}

// ---- a child's event lines, as the parent reads them ----------------------------

struct ReadCase {
    const char* name;
    std::string line;
    bool read;
    const char* event;  // its name, when read
    // -1 means that no usable percentage came with the event; 0 to 100 is a figure.
    int32_t percent;
    bool record;  // a record came with it
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in a
// failure instead of the bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadEventLine : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadEventLine, TakesOnlyEventsOfItsSchemaAndNeverTrustsTheirFigures) {
    const ReadCase& c = GetParam();
    ReadEvent event;
    // Fatal on purpose: when the verdict itself is wrong, the fields compared below would mean
    // nothing.
    ASSERT_EQ(read_event(c.line, &event), c.read);
    if (!c.read) return;
    EXPECT_EQ(event.name, c.event);
    EXPECT_EQ(event.percent, c.percent);
    EXPECT_EQ(!event.record.empty(), c.record);
    // What is passed on is one line of valid JSON, whatever came.
    EXPECT_EQ(event.line.find('\n'), std::string::npos);
    // With exceptions off, parse gives a discarded value for bad JSON, and is_object() is false
    // for that, so a broken line fails here instead of throwing.
    EXPECT_TRUE(json::parse(event.line, nullptr, false).is_object());
}

// The rows part two kinds of bad input. A wrong envelope (schema, event name, JSON form) refuses
// the line. A wrong figure inside a good envelope keeps the event: 1000000000000, too large for
// int32_t, is clamped to 100, -5 to 0, and the text "50" counts as no percentage, -1. A record
// that is an array is likewise dropped while its event is read.
const ReadCase kReadCases[] = {
    {"progress", progress_event(RunIdentity{"r", "g", "SIM1", "", 5}, 40), true, "progress", 40, false},
    {"run_began", run_began_event(RunIdentity{"r", "", "", "", 5}), true, "run_began", -1, false},
    {"run_ended", run_ended_event(RunIdentity{"r", "", "", "", 5}, R"({"result":"flashed","stage_reached":"done"})"),
     true, "run_ended", -1, true},
    {"run_ended_without_record", run_ended_without_record_event("g", "SIM1", "", "ended by signal 9"), true,
     "run_ended", -1, false},
    {"percent_above_100", R"({"schema":1,"event":"progress","percent":1000000000000})", true, "progress", 100, false},
    {"percent_below_0", R"({"schema":1,"event":"progress","percent":-5})", true, "progress", 0, false},
    {"percent_not_a_number", R"({"schema":1,"event":"progress","percent":"50"})", true, "progress", -1, false},
    {"record_not_an_object", R"({"schema":1,"event":"run_ended","record":[1,2]})", true, "run_ended", -1, false},
    // This programme writes its events in UTF-8 only; other bytes are no JSON.
    {"not_utf8_inside", "{\"schema\":1,\"event\":\"run_began\",\"unit\":\"\xff\xfe\"}", false, "", -1, false},
    {"console_text", "Progress: 40 %", false, "", -1, false},
    {"empty", "", false, "", -1, false},
    {"truncated", R"({"schema":1,"event":"progr)", false, "", -1, false},
    {"an_array", R"([{"schema":1,"event":"progress"}])", false, "", -1, false},
    {"another_major_schema", R"({"schema":2,"event":"progress","percent":10})", false, "", -1, false},
    {"schema_as_text", R"({"schema":"1","event":"progress"})", false, "", -1, false},
    {"no_event_name", R"({"schema":1,"percent":10})", false, "", -1, false},
    {"event_name_not_text", R"({"schema":1,"event":7})", false, "", -1, false},
    {"nested_deeply", std::string(5000, '[') + std::string(5000, ']'), false, "", -1, false},
};
// The row's name becomes part of the test's name, so it must be unique in the table and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ReadEventLine, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
