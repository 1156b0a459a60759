// The page's state from the events.
#include "web/station_view.h"

#include <utility>

namespace {

using nlohmann::json;

// The text at `key` when it is one; else "".
std::string text_at(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The value at `key` when it has `ok`'s type, else null.
template <typename Check>
json field(const json& object, const char* key, Check ok) {
    const auto found = object.find(key);
    return found != object.end() && ok(*found) ? *found : json(nullptr);
}

bool is_text(const json& value) { return value.is_string(); }
bool is_number(const json& value) { return value.is_number_unsigned() || value.is_number_integer(); }
bool is_texts(const json& value) {
    if (!value.is_array()) return false;
    for (const json& line : value) {
        if (!line.is_string()) return false;
    }
    return true;
}

uint64_t count_at(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_unsigned() ? found->get<uint64_t>() : 0;
}

}  // namespace

StationView::StationView(std::string mode, bool control, const std::vector<ViewSlot>& slots)
    : mode_(std::move(mode)), control_(control) {
    for (const ViewSlot& slot : slots) {
        if (tiles_.size() == MAX_SLOTS) break;
        Tile tile;
        tile.key = slot.name;
        tile.slot = slot.name;
        tile.adapter = slot.adapter.empty() ? json(slot.name) : json(slot.adapter);
        tiles_.push_back(std::move(tile));
    }
}

StationView::Tile& StationView::tile_of(const json& event) {
    std::string key = text_at(event, "unit");
    if (key.empty()) key = text_at(event, "slot");
    if (key.empty()) key = "unit";
    for (Tile& tile : tiles_) {
        if (tile.key == key) return tile;
    }
    if (tiles_.size() == MAX_SLOTS) return tiles_.back();  // a runaway list of names ends in the last tile
    Tile tile;
    tile.key = key;
    tile.slot = field(event, "slot", is_text);
    tiles_.push_back(std::move(tile));
    return tiles_.back();
}

void StationView::take(const json& event, const std::string& id) {
    if (!event.is_object()) return;
    last_id_ = id;
    const std::string name = text_at(event, "event");
    if (name == "run_began") {
        Tile& tile = tile_of(event);
        tile.state = "flashing";
        tile.percent = 0;
        tile.run_id = field(event, "run_id", is_text);
        tile.result = nullptr;
    } else if (name == "progress") {
        Tile& tile = tile_of(event);
        const json percent = field(event, "percent", is_number);
        if (percent.is_null()) return;
        const int64_t value = percent.get<int64_t>();
        tile.percent = value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
        if (tile.state == "waiting") tile.state = "flashing";
    } else if (name == "run_ended") {
        run_ended(event);
    } else if (name == "gang_summary") {
        const auto units = event.find("units");
        if (units == event.end() || !units->is_array()) return;
        for (const json& unit : *units) {
            if (!unit.is_object()) continue;
            Tile& tile = tile_of(unit);
            const json adapter = field(unit, "adapter", is_text);
            if (!adapter.is_null()) tile.adapter = adapter;
        }
        if (!counts_from_session_) ++cycles_;
    } else if (name == "session") {
        counts_from_session_ = true;
        session_id_ = field(event, "session_id", is_text);
        cycles_ = count_at(event, "cycles");
        flashed_ = count_at(event, "flashed");
        failed_ = count_at(event, "failed");
        const auto ended = event.find("ended");
        if (ended != event.end() && ended->is_boolean() && ended->get<bool>()) ended_ = true;
    }
}

void StationView::run_ended(const json& event) {
    Tile& tile = tile_of(event);
    const auto found = event.find("record");
    const json record = found != event.end() && found->is_object() ? *found : json(nullptr);
    json result = json::object();
    bool flashed = false;
    if (record.is_object()) {
        flashed = text_at(record, "result") == "flashed";
        for (const char* key : {"result", "stage", "stage_reached", "status_name", "status_text", "time"}) {
            result[key] = field(record, key, is_text);
        }
        result["status"] = field(record, "status", is_number);
        result["advice"] = field(record, "advice", is_texts);
        const auto tags = record.find("tags");
        result["board_serial"] =
            tags != record.end() && tags->is_object() ? field(*tags, "board_serial", is_text) : json(nullptr);
        const json adapter = field(record, "location", is_text);
        if (tile.adapter.is_null()) tile.adapter = adapter.is_null() ? field(record, "serial", is_text) : adapter;
        if (!field(record, "image", is_text).is_null()) {
            image_ = json::object();
            image_["image"] = record["image"];
            image_["image_size"] = field(record, "image_size", is_number);
            image_["image_sha256"] = field(record, "image_sha256", is_text);
        }
        if (session_id_.is_null()) session_id_ = field(record, "session_id", is_text);
        records_.push_back(record);
        ++records_total_;
        if (records_.size() > MAX_RECORDS) records_.pop_front();
    } else {
        result["result"] = "failed";
        result["stage"] = nullptr;
        result["status_text"] = field(event, "ended", is_text);
        result["advice"] = json::array();
    }
    result["run_id"] = record.is_object() ? field(record, "run_id", is_text) : json(nullptr);
    tile.state = flashed ? "pass" : "fail";
    if (flashed) tile.percent = 100;
    tile.result = result;
    if (!counts_from_session_) ++(flashed ? flashed_ : failed_);
    if (!flashed) {
        json failure = result;
        failure["unit"] = tile.key;
        failure["slot"] = tile.slot;
        failures_.push_front(std::move(failure));
        if (failures_.size() > MAX_FAILURES) failures_.pop_back();
    }
}

void StationView::end() { ended_ = true; }

json StationView::state() const {
    json state = json::object();
    state["schema"] = 1;
    state["mode"] = mode_;
    state["control"] = control_;
    state["session_id"] = session_id_;
    state["ended"] = ended_;
    state["event_id"] = last_id_.empty() ? json(nullptr) : json(last_id_);
    json slots = json::array();
    for (const Tile& tile : tiles_) {
        json slot = json::object();
        slot["unit"] = tile.key;
        slot["slot"] = tile.slot;
        slot["adapter"] = tile.adapter;
        slot["state"] = tile.state;
        slot["percent"] = tile.percent;
        slot["run_id"] = tile.run_id;
        slot["outcome"] = tile.result;
        slots.push_back(std::move(slot));
    }
    state["slots"] = std::move(slots);
    const uint64_t units = flashed_ + failed_;
    json counts = json::object();
    counts["cycles"] = cycles_;
    counts["units"] = units;
    counts["flashed"] = flashed_;
    counts["failed"] = failed_;
    counts["yield"] = units == 0 ? json(nullptr) : json(static_cast<double>(flashed_) / static_cast<double>(units));
    state["counts"] = std::move(counts);
    state["image"] = image_;
    state["last_failures"] = json(failures_);
    state["records"] = records_total_;
    return state;
}

json StationView::records() const { return json(records_); }
