// The record of a run in JSON. Fields are only ever added: a reader of the
// --log file keeps working with the records of a later version.
#include "app/run/run_record.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/image/image_source.h"
#include "platform/os_signals.h"
#include "status/printable_text.h"
#include "status/status_codes.h"

#include "build_settings/version.h"

namespace {

using nlohmann::json;

// Turns a FlashResult into one line of JSON and back again. The writer puts null where a value is
// not known, and the reader takes null and a missing key alike as the field's default. Whether an
// adapter was opened or refused has no key of its own: a serial that is not null says one was
// named, and the reader works out which from the fields it has already restored. Some keys, such
// as the time, the host and the status name, are written but not read back.
std::string host_name() {
#ifdef _WIN32
    const char* name = std::getenv("COMPUTERNAME");
    return name != nullptr ? name : "";
#else
    char name[256] = {};
    // One byte less than the array is offered, so the zeroed last byte still ends a name that
    // gethostname cut short without a terminator. On failure the record carries an empty host, not
    // null.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
#endif
}

// A known but empty text becomes null too, so a reader cannot tell it from an unknown one.
json text_or_null(bool known, const std::string& text) { return known && !text.empty() ? json(text) : json(nullptr); }

// Null for a run that was not stopped, so the result must be tested before a string is made of it.
// run_record_from_json compares against the same two words; change them together.
const char* stop_word(StopCause cause) {
    switch (cause) {
        case StopCause::deadline: return "deadline";
        case StopCause::signal: return "signal";
        case StopCause::none: break;
    }
    return nullptr;
}

// The stages the reader can recognise. A stage missing here makes run_record_from_json turn down
// any record that reached it, so a new RunStage belongs here as well.
constexpr RunStage ALL_STAGES[] = {RunStage::image,    RunStage::open,         RunStage::load, RunStage::bootloader,
                                   RunStage::transfer, RunStage::verification, RunStage::done};

// Null counts as missing because the writer stores null for unknown values. A value of the wrong
// kind, such as text where a number is wanted, throws from get and is caught in
// run_record_from_json.
template <typename T>
T value_or(const json& record, const char* key, T fallback) {
    const auto found = record.find(key);
    if (found == record.end() || found->is_null()) return fallback;
    return found->get<T>();
}

}  // namespace

std::string utc_now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    // The two calls take their arguments in opposite order. Both fill the caller's struct instead
    // of the buffer gmtime shares between threads.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The text stays on one line whatever the fields hold, since JSON escapes line ends inside strings
// and the dump is made without indentation.
std::string run_record_json(const FlashResult& r) {
    json record = json::object();
    record["time"] = utc_now_text();
    record["host"] = host_name();
    record["programme"] = std::string("tarvo-flash ") + TARVO_VERSION;
    // The adapter opened, or the one chosen and refused.
    const bool named = r.adapter_opened || r.adapter_refused;
    // Not text_or_null: an adapter with an empty serial must still give "" here, because the
    // reader takes null to mean that no adapter was named.
    record["serial"] = named ? json(r.serial) : json(nullptr);
    record["description"] = text_or_null(named, r.description);
    record["port"] = text_or_null(named, r.port);
    record["adapter_index"] = r.adapter_index >= 0 ? json(r.adapter_index) : json(nullptr);
    record["address"] = r.unit_address;
    record["image"] = r.image.known ? json(r.image.name) : json(nullptr);
    record["image_size"] = r.image.known ? json(r.image.size) : json(nullptr);
    record["image_crc32"] = r.image.known ? json(crc32_text(r.image.crc32)) : json(nullptr);
    record["image_sha256"] = r.image.known ? json(r.image.sha256) : json(nullptr);
    record["image_standin"] = r.image.known ? json(r.image.standin) : json(nullptr);
    record["result"] = result_word(r);
    record["exit_status"] = exit_status_of(r);
    record["stage_reached"] = run_stage_word(r.stage_reached);
    // A refused image leaves status, name and stage null; they are read back as 0 and empty text.
    record["status"] = r.image_refused ? json(nullptr) : json(r.status);
    record["status_name"] = r.image_refused ? json(nullptr) : json(status_code_name(r.status));
    record["stage"] = r.image_refused ? json(nullptr) : json(r.stage);
    // The engine's text without the line ends it may begin with.
    record["status_text"] = trimmed(r.status_text);
    record["elapsed_ms"] = r.elapsed_ms;
    record["resends"] = r.resends;
    record["blocks"] = r.block_count;
    record["blocks_sent"] = r.blocks_sent;
    record["deadline_passed"] = r.stopped == StopCause::deadline;
    record["stopped"] = stop_word(r.stopped) != nullptr ? json(stop_word(r.stopped)) : json(nullptr);
    record["signal"] = r.stopped == StopCause::signal ? json(os_signal_name(r.stop_signal)) : json(nullptr);
    record["signal_number"] = r.stopped == StopCause::signal ? json(r.stop_signal) : json(nullptr);
    record["advice"] = r.advice;
    record["run_id"] = r.run_id.empty() ? json(nullptr) : json(r.run_id);
    record["gang_id"] = r.gang_id.empty() ? json(nullptr) : json(r.gang_id);
    record["session_id"] = r.session_id.empty() ? json(nullptr) : json(r.session_id);
    record["slot"] = r.slot.empty() ? json(nullptr) : json(r.slot);
    record["location"] = r.location.empty() ? json(nullptr) : json(r.location);
    json tags = json::object();
    // Of two tags with the same key the later one wins. The object sorts its keys, so tags are
    // read back in key order, not in the order given.
    for (const RecordTag& tag : r.tags) tags[tag.key] = tag.value;
    record["tags"] = tags;
    // Texts from the command line or an adapter need not be UTF-8: bytes that
    // are not become U+FFFD rather than stopping the record.
    return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool run_record_from_json(const std::string& text, FlashResult& r) {
    // With exceptions switched off, malformed text gives a discarded value, which is not an object
    // and so fails the next test.
    const json record = json::parse(text, nullptr, false);
    if (!record.is_object() || !record.contains("result") || !record.contains("stage_reached")) return false;
    try {
        // Clears what the caller's object held, above all the tags, which are appended below. A
        // failure after this point leaves r partly filled, so it is to be used only when true is
        // returned.
        r = FlashResult{};
        r.serial = value_or<std::string>(record, "serial", "");
        r.description = value_or<std::string>(record, "description", "");
        r.port = value_or<std::string>(record, "port", "");
        r.adapter_index = value_or<int>(record, "adapter_index", -1);
        r.unit_address = value_or<int32_t>(record, "address", 0);
        r.image.known = record.contains("image") && !record["image"].is_null();
        r.image.name = value_or<std::string>(record, "image", "");
        r.image.size = value_or<uint64_t>(record, "image_size", 0);
        // Read as hexadecimal: "000000ff" gives 255. A null or missing checksum becomes "0" and so
        // 0.
        r.image.crc32 =
            static_cast<uint32_t>(std::strtoul(value_or<std::string>(record, "image_crc32", "0").c_str(), nullptr, 16));
        r.image.sha256 = value_or<std::string>(record, "image_sha256", "");
        r.image.standin = value_or<bool>(record, "image_standin", false);
        r.image_refused = value_or<std::string>(record, "result", "") == "image_refused";
        const std::string stage = value_or<std::string>(record, "stage_reached", "");
        bool stage_known = false;
        for (RunStage s : ALL_STAGES) {
            if (stage == run_stage_word(s)) {
                r.stage_reached = s;
                stage_known = true;
            }
        }
        // An unknown stage refuses the whole record, whereas an unknown stop word below merely
        // counts as not stopped.
        if (!stage_known) return false;
        r.stage = value_or<std::string>(record, "stage", "");
        r.status = value_or<uint32_t>(record, "status", 0);
        r.status_text = value_or<std::string>(record, "status_text", "");
        r.elapsed_ms = value_or<uint64_t>(record, "elapsed_ms", 0);
        r.resends = value_or<uint32_t>(record, "resends", 0);
        r.block_count = value_or<uint32_t>(record, "blocks", 0);
        r.blocks_sent = value_or<uint32_t>(record, "blocks_sent", 0);
        const std::string stopped = value_or<std::string>(record, "stopped", "");
        r.stopped = stopped == "signal"     ? StopCause::signal
                    : stopped == "deadline" ? StopCause::deadline
                                            : StopCause::none;
        // The number is restored, not the name under "signal", which is written for readers of the
        // log.
        r.stop_signal = value_or<int>(record, "signal_number", 0);
        r.advice = value_or<std::vector<std::string>>(record, "advice", {});
        r.run_id = value_or<std::string>(record, "run_id", "");
        r.gang_id = value_or<std::string>(record, "gang_id", "");
        r.session_id = value_or<std::string>(record, "session_id", "");
        r.slot = value_or<std::string>(record, "slot", "");
        r.location = value_or<std::string>(record, "location", "");
        const auto tags = record.find("tags");
        if (tags != record.end() && tags->is_object()) {
            for (const auto& [key, value] : tags->items()) r.tags.push_back(RecordTag{key, value.get<std::string>()});
        }
        // A record that names its adapter tells of one opened, unless the
        // run ended at the open without a stop: then it was refused.
        const bool named = record.contains("serial") && !record["serial"].is_null();
        // Must come after the fields above, since result_word judges r as restored so far. With a
        // serial present, "no_adapter" gives refused and not opened, and any other word gives
        // opened; with a null serial both stay false.
        r.adapter_refused = named && std::string(result_word(r)) == "no_adapter";
        r.adapter_opened = named && !r.adapter_refused;
    } catch (const json::exception&) {
        return false;
    }
    return true;
}
