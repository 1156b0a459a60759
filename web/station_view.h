// The station as the page shows it, kept from the events of --json: each
// slot's state and progress, its PASS or FAIL with the stage, the status,
// the unit's text and the advice, the session's counts and yield, the
// image, the last failures and the records of the session so far.
//
// The view knows the events only as JSON objects; it never trusts them: a
// field of the wrong type is passed over, and every list it keeps is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// A slot known before any unit is flashed (from a slot map or the adapters
// named on the command line).
struct ViewSlot {
    std::string name;
    std::string adapter;  // "" when the name is the adapter
};

class StationView {
public:
    // Records kept for /api/records, and failures for the page; the oldest go first.
    static constexpr size_t MAX_RECORDS = 2000;
    static constexpr size_t MAX_FAILURES = 8;
    static constexpr size_t MAX_SLOTS = 256;

    // `mode`: "station" or "gang"; `control`: whether starting and stopping
    // are open to a holder of the token.
    StationView(std::string mode, bool control, const std::vector<ViewSlot>& slots);

    // One event as the --json view writes it; `id` is its event id.
    void take(const nlohmann::json& event, const std::string& id);

    // The session has ended (the server stops).
    void end();

    // GET /api/state.
    nlohmann::json state() const;
    // GET /api/records: this session's records, oldest first.
    nlohmann::json records() const;

private:
    struct Tile {
        std::string key;  // the unit's name in the events
        nlohmann::json slot;
        nlohmann::json adapter;
        std::string state = "waiting";  // waiting, flashing, pass, fail
        int percent = 0;
        nlohmann::json run_id;
        nlohmann::json result;  // the record's fields of its outcome, or null
    };

    Tile& tile_of(const nlohmann::json& event);
    void run_ended(const nlohmann::json& event);

    std::string mode_;
    bool control_;
    std::vector<Tile> tiles_;
    nlohmann::json session_id_;
    nlohmann::json image_;
    bool ended_ = false;
    bool counts_from_session_ = false;
    uint64_t cycles_ = 0;
    uint64_t flashed_ = 0;
    uint64_t failed_ = 0;
    std::string last_id_;
    uint64_t records_total_ = 0;
    std::deque<nlohmann::json> records_;
    std::deque<nlohmann::json> failures_;
};
