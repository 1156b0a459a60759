// The page's state from the events: what each event does to a slot's tile,
// the counts, the image, the last failures and the records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "web/station_view.h"

using nlohmann::json;

namespace {

json failed_record() {
    return json::parse(R"({"result":"unit_failed","stage":"transfer","stage_reached":"transfer","status":4105,
        "status_name":"TARVO_BLOCK_REFUSED","status_text":"The unit refused block 5.",
        "advice":["Take the unit out and flash it again."],"image":"standin.bin","image_size":1024,
        "image_sha256":"ab12","session_id":"s-1","run_id":"r-2","serial":"SIM00002","tags":{"board_serial":"B-77"}})");
}

json event(const char* text) { return json::parse(text); }

TEST(StationView, SlotsOfTheMapWaitUntilTheirUnitBegins) {
    StationView view("station", true, {{"bay 1", "1-1.2"}, {"bay 2", ""}});
    const json state = view.state();
    ASSERT_EQ(state["slots"].size(), 2u);
    EXPECT_EQ(state["slots"][0]["slot"], "bay 1");
    EXPECT_EQ(state["slots"][0]["adapter"], "1-1.2");
    EXPECT_EQ(state["slots"][1]["adapter"], "bay 2");
    EXPECT_EQ(state["slots"][0]["state"], "waiting");
    EXPECT_EQ(state["control"], true);
    EXPECT_TRUE(state["counts"]["yield"].is_null());
}

TEST(StationView, ATileFollowsItsRunFromBeginningToFailure) {
    StationView view("station", false, {{"bay 1", ""}, {"bay 2", ""}});
    view.take(event(R"({"schema":1,"event":"run_began","unit":"bay 2","slot":"bay 2","run_id":"r-2"})"), "e-1");
    view.take(event(R"({"schema":1,"event":"progress","unit":"bay 2","slot":"bay 2","percent":40})"), "e-2");
    json state = view.state();
    EXPECT_EQ(state["slots"][1]["state"], "flashing");
    EXPECT_EQ(state["slots"][1]["percent"], 40);
    EXPECT_EQ(state["slots"][0]["state"], "waiting");
    EXPECT_EQ(state["event_id"], "e-2");

    json ended = event(R"({"schema":1,"event":"run_ended","unit":"bay 2","slot":"bay 2"})");
    ended["record"] = failed_record();
    view.take(ended, "e-3");
    state = view.state();
    const json& tile = state["slots"][1];
    EXPECT_EQ(tile["state"], "fail");
    EXPECT_EQ(tile["outcome"]["stage"], "transfer");
    EXPECT_EQ(tile["outcome"]["status_name"], "TARVO_BLOCK_REFUSED");
    EXPECT_EQ(tile["outcome"]["status_text"], "The unit refused block 5.");
    EXPECT_EQ(tile["outcome"]["advice"][0], "Take the unit out and flash it again.");
    EXPECT_EQ(tile["outcome"]["board_serial"], "B-77");
    EXPECT_EQ(tile["adapter"], "bay 2");
    EXPECT_EQ(state["image"]["image_sha256"], "ab12");
    EXPECT_EQ(state["image"]["image_size"], 1024);
    EXPECT_EQ(state["counts"]["failed"], 1);
    ASSERT_EQ(state["last_failures"].size(), 1u);
    EXPECT_EQ(state["last_failures"][0]["slot"], "bay 2");
    EXPECT_EQ(view.records().size(), 1u);
    EXPECT_EQ(view.records()[0], failed_record());
}

TEST(StationView, TheSessionEventsCountsWinOverItsOwn) {
    StationView view("station", false, {});
    json ended = event(R"({"schema":1,"event":"run_ended","unit":"bay 1"})");
    ended["record"] = json::parse(R"({"result":"flashed","stage_reached":"done"})");
    view.take(ended, "e-1");
    EXPECT_EQ(view.state()["counts"]["flashed"], 1);
    EXPECT_EQ(view.state()["slots"][0]["state"], "pass");
    EXPECT_EQ(view.state()["slots"][0]["percent"], 100);
    view.take(event(R"({"schema":1,"event":"session","session_id":"s-9","cycles":3,"flashed":5,"failed":1,
                        "ended":true})"),
              "e-2");
    const json state = view.state();
    EXPECT_EQ(state["counts"]["cycles"], 3);
    EXPECT_EQ(state["counts"]["units"], 6);
    EXPECT_DOUBLE_EQ(state["counts"]["yield"].get<double>(), 5.0 / 6.0);
    EXPECT_EQ(state["session_id"], "s-9");
    EXPECT_EQ(state["ended"], true);
}

TEST(StationView, FieldsOfTheWrongTypeArePassedOver) {
    StationView view("gang", false, {});
    view.take(event(R"({"event":"progress","unit":"u","percent":"lots"})"), "e-1");
    view.take(event(R"({"event":"progress","unit":"u","percent":1000})"), "e-2");
    view.take(event(R"({"event":"run_ended","unit":"u","record":{"result":"flashed","advice":[1,2],
                        "image":7,"tags":[]}})"),
              "e-3");
    view.take(event(R"({"event":"run_ended","unit":7,"record":null,"ended":"not started: no such adapter"})"), "e-4");
    view.take(json::array(), "e-5");
    const json state = view.state();
    ASSERT_EQ(state["slots"].size(), 2u);
    EXPECT_EQ(state["slots"][0]["state"], "pass");
    EXPECT_TRUE(state["slots"][0]["outcome"]["advice"].is_null());
    EXPECT_TRUE(state["image"].is_null());
    EXPECT_EQ(state["slots"][1]["unit"], "unit");
    EXPECT_EQ(state["slots"][1]["state"], "fail");
    EXPECT_EQ(state["slots"][1]["outcome"]["status_text"], "not started: no such adapter");
}

TEST(StationView, ItsListsAreBounded) {
    StationView view("gang", false, {});
    for (size_t k = 0; k < StationView::MAX_SLOTS + 10; ++k) {
        json ended = json::object();
        ended["event"] = "run_ended";
        ended["unit"] = "u" + std::to_string(k);
        ended["record"] = json::parse(R"({"result":"unit_failed"})");
        view.take(ended, "e");
    }
    for (size_t k = 0; k < StationView::MAX_RECORDS; ++k) {
        view.take(json::parse(R"({"event":"run_ended","unit":"u1","record":{"result":"flashed"}})"), "e");
    }
    const json state = view.state();
    EXPECT_EQ(state["slots"].size(), StationView::MAX_SLOTS);
    EXPECT_EQ(state["last_failures"].size(), StationView::MAX_FAILURES);
    EXPECT_EQ(view.records().size(), StationView::MAX_RECORDS);
    EXPECT_EQ(state["records"], StationView::MAX_SLOTS + 10 + StationView::MAX_RECORDS);
}

}  // namespace
