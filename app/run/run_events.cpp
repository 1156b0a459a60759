// The --json events, made with nlohmann-json as the records are.
#include "app/run/run_events.h"

#include <nlohmann/json.hpp>

#include "app/run/outcome_text.h"
#include "app/run/run_record.h"

namespace {

using nlohmann::json;

// An absent value has one form for the reader: a run outside a gang, with an empty gang id, shows
// null and not "".
json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// Each event made here starts from this object, because read_event turns away a line without the
// schema number or the name.
json event_named(const char* name) {
    json event = json::object();
    event["schema"] = EVENT_SCHEMA;
    event["event"] = name;
    return event;
}

// All four keys are written even when they have no value, so a reader can count on finding them.
void identify(json& event, const RunIdentity& run) {
    event["run_id"] = text_or_null(run.run_id);
    event["gang_id"] = text_or_null(run.gang_id);
    event["unit"] = text_or_null(run.unit);
    event["slot"] = text_or_null(run.slot);
}

// Texts from the command line or an adapter need not be UTF-8: bytes that
// are not become U+FFFD rather than stopping the event.
std::string line_of(const json& event) { return event.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string run_began_event(const RunIdentity& run) {
    json event = event_named("run_began");
    event["time"] = utc_now_text();
    identify(event, run);
    event["address"] = run.address;
    return line_of(event);
}

std::string progress_event(const RunIdentity& run, int32_t percent) {
    json event = event_named("progress");
    identify(event, run);
    // Written as given; read_event brings the figure into 0 to 100 on the reading side.
    event["percent"] = percent;
    return line_of(event);
}

std::string run_ended_event(const RunIdentity& run, const std::string& record) {
    json event = event_named("run_ended");
    identify(event, run);
    // With exceptions turned off, a text that is not JSON gives a discarded value, which is not an
    // object. An empty or broken record therefore becomes null and the end of the run is still
    // told.
    const json parsed = json::parse(record, nullptr, false);
    event["record"] = parsed.is_object() ? parsed : json(nullptr);
    event["ended"] = nullptr;
    return line_of(event);
}

std::string run_ended_without_record_event(const std::string& gang_id, const std::string& unit, const std::string& slot,
                                           const std::string& ended) {
    json event = event_named("run_ended");
    // Filled by position, so a change to the order of RunIdentity's fields must be followed here.
    // The empty run id goes out as null, and the 0 is never written because identify leaves the
    // address out.
    identify(event, RunIdentity{"", gang_id, unit, slot, 0});
    event["record"] = nullptr;
    event["ended"] = ended;
    return line_of(event);
}

std::string gang_summary_event(const std::string& gang_id, const std::vector<GangUnit>& units,
                               const std::vector<GangOutcome>& outcomes, int exit_status) {
    json event = event_named("gang_summary");
    event["gang_id"] = text_or_null(gang_id);
    json list = json::array();
    size_t flashed = 0;
    // The outcomes set the number of entries, and units are matched to them by position. Where the
    // units list is shorter, the slot and adapter fields are null and nothing is read past its
    // end.
    for (size_t k = 0; k < outcomes.size(); ++k) {
        const GangOutcome& outcome = outcomes[k];
        json unit = json::object();
        unit["unit"] = outcome.name;
        unit["slot"] = k < units.size() ? text_or_null(units[k].slot) : json(nullptr);
        unit["adapter"] = k < units.size() ? json(units[k].adapter.text) : json(nullptr);
        unit["adapter_by"] = k < units.size() ? json(adapter_by_word(units[k].adapter.by)) : json(nullptr);
        unit["run_id"] = outcome.handed ? text_or_null(outcome.record.run_id) : json(nullptr);
        unit["result"] = outcome.handed ? json(result_word(outcome.record)) : json(nullptr);
        // A unit without a record has no result word, but still counts as a failed unit; its
        // "text" then says how it ended.
        unit["exit_status"] = outcome.handed ? exit_status_of(outcome.record) : exit_code(ExitStatus::unit_failed);
        unit["text"] = gang_result_text(outcome);
        unit["elapsed_ms"] = outcome.elapsed_ms;
        list.push_back(unit);
        if (outcome.flashed()) ++flashed;
    }
    event["units"] = list;
    event["total"] = outcomes.size();
    event["flashed"] = flashed;
    // Everything not flashed counts as failed, interrupted units included: 4 outcomes with 3
    // flashed give 1.
    event["failed"] = outcomes.size() - flashed;
    event["exit_status"] = exit_status;
    return line_of(event);
}

std::string session_event(const SessionCounts& counts) {
    json event = event_named("session");
    event["session_id"] = text_or_null(counts.session_id);
    event["cycles"] = counts.cycles;
    event["flashed"] = counts.flashed;
    event["failed"] = counts.failed;
    const uint64_t units = counts.units();
    event["units"] = units;
    // The casts keep the fraction, which integer division would drop: 3 flashed and 1 failed give
    // 0.75.
    event["yield"] =
        units == 0 ? json(nullptr) : json(static_cast<double>(counts.flashed) / static_cast<double>(units));
    event["ended"] = counts.ended;
    return line_of(event);
}

// The result is built in a local and moved out at the end, so a line that is turned away leaves
// *event as it was.
bool read_event(const std::string& line, ReadEvent* event) {
    const json parsed = json::parse(line, nullptr, false);
    if (!parsed.is_object()) return false;
    const auto schema = parsed.find("schema");
    const auto name = parsed.find("event");
    // The type is checked before the value is fetched, since get throws on a wrong type. The match
    // is exact: schema 2 is turned away.
    if (schema == parsed.end() || !schema->is_number_integer() || schema->get<int64_t>() != EVENT_SCHEMA) return false;
    if (name == parsed.end() || !name->is_string()) return false;
    ReadEvent read;
    read.name = name->get<std::string>();
    const auto percent = parsed.find("percent");
    if (percent != parsed.end() && percent->is_number_integer()) {
        const int64_t p = percent->get<int64_t>();
        // Limited while still 64 bits wide, so narrowing cannot change the value: 130 becomes 100
        // and -5 becomes 0. Without an integer percent the default of -1 stays.
        read.percent = p < 0 ? 0 : p > 100 ? 100 : static_cast<int32_t>(p);
    }
    const auto record = parsed.find("record");
    if (record != parsed.end() && record->is_object()) read.record = line_of(*record);
    // Written anew from the parsed object, which makes it compact and free of line breaks whatever
    // the spacing of the line that came in.
    read.line = line_of(parsed);
    *event = std::move(read);
    return true;
}
