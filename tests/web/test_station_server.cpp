// The station's server over real sockets: every route, the token, the
// limits, the event stream and its ids, and a client that stops reading.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/support/http_probe.h"
#include "web/station_server.h"

using nlohmann::json;

namespace {

const char TOKEN[] = "line-7-token-0123456789";

json progress(int percent) {
    json event = json::object();
    event["schema"] = 1;
    event["event"] = "progress";
    event["unit"] = "bay 1";
    event["percent"] = percent;
    return event;
}

class StationServerTest : public ::testing::Test {
protected:
    void start(const std::string& token, bool controls = true) {
        ServeSettings settings;
        settings.port = 0;
        settings.token = token;
        settings.slots = {{"bay 1", "1-1.1"}, {"bay 2", "1-1.2"}};
        ServeControls offered;
        if (controls) {
            offered.cycle = [this](const std::string& serial) {
                const std::lock_guard<std::mutex> held(lock_);
                serials_.push_back(serial);
                return std::string();
            };
            offered.stop = [this] {
                ++stops_;
                return std::string(stops_ > 1 ? "the session is ending already" : "");
            };
        }
        std::string error;
        server_ = StationServer::start(settings, offered, &error);
        ASSERT_NE(server_, nullptr) << error;
        port_ = server_->port();
    }

    size_t cycles() {
        const std::lock_guard<std::mutex> held(lock_);
        return serials_.size();
    }

    // Waits until the server has taken `count` events (it takes them on its own thread).
    void wait_events(uint64_t count) {
        for (int k = 0; k < 500 && server_->figures().events < count; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(server_->figures().events, count);
    }

    std::unique_ptr<StationServer> server_;
    uint16_t port_ = 0;
    std::mutex lock_;
    std::vector<std::string> serials_;
    std::atomic<int> stops_{0};
};

struct RouteCase {
    const char* path;
    int status;
    const char* type;  // the start of its Content-Type
};

class Routes : public StationServerTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Routes, AnswerWithTheSecurityHeadersAndNoCrossOriginPermission) {
    start(TOKEN);
    const RouteCase& c = GetParam();
    const ProbeAnswer answer = probe(port_, get_request(c.path, "Origin: http://elsewhere.example\r\n"));
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_NE(answer.head.find("\r\nContent-Type: " + std::string(c.type)), std::string::npos) << answer.head;
    EXPECT_TRUE(answer.has_header("X-Content-Type-Options: nosniff"));
    EXPECT_NE(answer.head.find("Content-Security-Policy: default-src 'none'; script-src 'self'"), std::string::npos);
    EXPECT_EQ(answer.head.find("Access-Control-"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, Routes,
                         ::testing::Values(RouteCase{"/", 200, "text/html"}, RouteCase{"/station.css", 200, "text/css"},
                                           RouteCase{"/station.js", 200, "text/javascript"},
                                           RouteCase{"/api/state", 200, "application/json"},
                                           RouteCase{"/api/records", 200, "application/json"},
                                           RouteCase{"/api/state?x=1", 200, "application/json"},
                                           RouteCase{"/index.html", 404, "application/json"},
                                           RouteCase{"/api/", 404, "application/json"},
                                           RouteCase{"/../etc/passwd", 404, "application/json"},
                                           RouteCase{"/api/cycle", 405, "application/json"}));

TEST_F(StationServerTest, TheStateAndRecordsFollowTheEvents) {
    start(TOKEN);
    server_->publish(progress(30));
    server_->publish_line(
        R"({"schema":1,"event":"run_ended","unit":"bay 2","record":{"result":"flashed","run_id":"r"}})");
    wait_events(2);
    const json state = json::parse(probe(port_, get_request("/api/state")).body);
    EXPECT_EQ(state["slots"][0]["percent"], 30);
    EXPECT_EQ(state["slots"][1]["state"], "pass");
    EXPECT_EQ(state["control"], true);
    const json records = json::parse(probe(port_, get_request("/api/records")).body);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["run_id"], "r");
}

TEST_F(StationServerTest, PostsWithoutTheRightTokenAre401AndStartNothing) {
    start(TOKEN);
    const std::string headers[] = {
        "", "Authorization: Bearer wrong-token-0123456789\r\n", "Authorization: Bearer " + std::string(TOKEN) + "x\r\n",
        "Authorization: Basic " + std::string(TOKEN) + "\r\n", "Cookie: token=" + std::string(TOKEN) + "\r\n"};
    for (const std::string& header : headers) {
        for (const char* path : {"/api/cycle", "/api/stop"}) {
            const ProbeAnswer answer = probe(port_, post_request(path, "", header));
            EXPECT_EQ(answer.status, 401) << path << " " << header;
            EXPECT_TRUE(answer.has_header("WWW-Authenticate: Bearer"));
        }
    }
    // Nor in the address.
    EXPECT_EQ(probe(port_, post_request(std::string("/api/cycle?token=") + TOKEN, "")).status, 401);
    EXPECT_EQ(cycles(), 0u);
    EXPECT_EQ(stops_, 0);
}

TEST_F(StationServerTest, PostsWithTheTokenStartACycleWithItsSerialAndStop) {
    start(TOKEN);
    const std::string bearer = "Authorization: Bearer " + std::string(TOKEN) + "\r\n";
    EXPECT_EQ(probe(port_, post_request("/api/cycle", "", bearer)).status, 202);
    EXPECT_EQ(probe(port_, post_request("/api/cycle", R"({"board_serial":"B-1001"})", bearer)).status, 202);
    EXPECT_EQ(probe(port_, post_request("/api/cycle", R"({"board_serial":7})", bearer)).status, 400);
    EXPECT_EQ(probe(port_, post_request("/api/cycle", "B-1001", bearer)).status, 400);
    EXPECT_EQ(probe(port_, post_request("/api/stop", "", bearer)).status, 202);
    const ProbeAnswer again = probe(port_, post_request("/api/stop", "", bearer));
    EXPECT_EQ(again.status, 409);
    EXPECT_NE(again.body.find("ending already"), std::string::npos);
    const std::lock_guard<std::mutex> held(lock_);
    ASSERT_EQ(serials_.size(), 2u);
    EXPECT_EQ(serials_[0], "");
    EXPECT_EQ(serials_[1], "B-1001");
}

TEST_F(StationServerTest, WithoutATokenFileOrControlsPostsAreForbidden) {
    start("");
    EXPECT_EQ(probe(port_, post_request("/api/cycle", "", "Authorization: Bearer \r\n")).status, 403);
    server_.reset();
    start(TOKEN, false);
    const std::string bearer = "Authorization: Bearer " + std::string(TOKEN) + "\r\n";
    EXPECT_EQ(probe(port_, post_request("/api/stop", "", bearer)).status, 403);
    EXPECT_EQ(json::parse(probe(port_, get_request("/api/state")).body)["control"], false);
}

TEST_F(StationServerTest, OversizeAndMalformedRequestsAre4xxWhileEventsGoOn) {
    start(TOKEN);
    EventStream stream(port_);
    const std::string bearer = "Authorization: Bearer " + std::string(TOKEN) + "\r\n";
    struct Case {
        std::string request;
        int status;
    };
    const Case cases[] = {
        {get_request("/" + std::string(9000, 'a')), 431},
        {get_request("/api/state", "X-Filler: " + std::string(9000, 'b') + "\r\n"), 431},
        {post_request("/api/cycle", std::string(5000, ' '), bearer), 413},
        {"GET /api/state HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400},
        {"NOT A REQUEST\r\n\r\n", 400},
        {"DELETE /api/state HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405},
    };
    int percent = 0;
    for (const Case& c : cases) {
        server_->publish(progress(++percent));
        EXPECT_EQ(probe(port_, c.request).status, c.status) << c.request.substr(0, 60);
        std::string id;
        std::string data;
        ASSERT_TRUE(stream.next(&id, &data));
        EXPECT_EQ(json::parse(data)["percent"], percent);
    }
    EXPECT_EQ(cycles(), 0u);
}

TEST_F(StationServerTest, AnIdleConnectionIsClosed) {
    start(TOKEN);
    // Half a request, then nothing: the server closes it after its idle time.
    const ProbeAnswer answer = probe(port_, "GET /api/state HTTP/1.1\r\n", (ServeLimits::IDLE_SECONDS + 5) * 1000);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.status, 0);
}

TEST_F(StationServerTest, EventsCarryTheJsonLinesWithIdsAndAReconnectingClientMissesNone) {
    start(TOKEN);
    const std::string line = R"({"schema":1,"event":"progress","unit":"<img src=x onerror=alert(1)>","percent":10})";
    std::string last_id;
    {
        EventStream stream(port_);
        EXPECT_NE(stream.head().find("Content-Type: text/event-stream"), std::string::npos);
        server_->publish_line(line);
        server_->publish(progress(20));
        std::string id;
        std::string data;
        ASSERT_TRUE(stream.next(&id, &data));
        EXPECT_EQ(data, line);
        ASSERT_TRUE(stream.next(&id, &data));
        EXPECT_EQ(json::parse(data), progress(20));
        last_id = id;
    }
    // While the client is away.
    server_->publish(progress(30));
    server_->publish(progress(40));
    wait_events(4);
    EventStream back(port_, last_id);
    std::string id;
    std::string data;
    ASSERT_TRUE(back.next(&id, &data));
    EXPECT_EQ(json::parse(data)["percent"], 30);
    ASSERT_TRUE(back.next(&id, &data));
    EXPECT_EQ(json::parse(data)["percent"], 40);
    // An id of another run of the server: every event held.
    EventStream other(port_, "0000beef-2");
    ASSERT_TRUE(other.next(&id, &data));
    EXPECT_EQ(data, line);
}

TEST_F(StationServerTest, AClientThatStopsReadingIsDropped) {
    start(TOKEN);
    EventStream stuck(port_, "", 4096);
    for (int k = 0; k < 200 && server_->figures().event_clients == 0; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server_->figures().event_clients, 1u);
    EventStream reading(port_);
    json big = progress(50);
    big["padding"] = std::string(4000, 'x');
    // Far more than the socket buffers and the client's backlog hold; the
    // other client reads each event as it comes.
    const size_t count = 4 * ServeLimits::MAX_CLIENT_QUEUE_BYTES / 4000 + 2000;
    size_t read = 0;
    for (size_t k = 0; k < count; ++k) {
        server_->publish(big);
        std::string id;
        std::string data;
        if (reading.next(&id, &data)) ++read;
    }
    for (int k = 0; k < 1000 && server_->figures().dropped == 0; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server_->figures().dropped, 1u);
    EXPECT_LE(server_->figures().queued_bytes, 2 * ServeLimits::MAX_CLIENT_QUEUE_BYTES);
    EXPECT_EQ(read, count);  // the client that reads got every event
}

TEST_F(StationServerTest, FinishingTellsTheLastEventsAndClosesTheStreams) {
    start(TOKEN);
    EventStream stream(port_);
    server_->publish(progress(90));
    server_->finish();
    std::string id;
    std::string data;
    ASSERT_TRUE(stream.next(&id, &data));
    EXPECT_EQ(json::parse(data)["percent"], 90);
    EXPECT_TRUE(stream.closed_by_server(5000));
}

TEST(StationServerStart, RefusesAnAddressBeyondTheLoopbackWithoutAToken) {
    ServeSettings settings;
    settings.host = "0.0.0.0";
    settings.port = 0;
    std::string error;
    EXPECT_EQ(StationServer::start(settings, {}, &error), nullptr);
    EXPECT_NE(error.find("--serve-token-file"), std::string::npos) << error;
    settings.token = TOKEN;
    settings.host = "127.0.0.1";
    auto first = StationServer::start(settings, {}, &error);
    ASSERT_NE(first, nullptr) << error;
    settings.port = first->port();
    EXPECT_EQ(StationServer::start(settings, {}, &error), nullptr);
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(settings.port)), std::string::npos) << error;
    EXPECT_EQ(first->url(), "http://127.0.0.1:" + std::to_string(settings.port) + "/");
}

}  // namespace
