// Recording and printing the wire transcript.
#include "sim/sim_transcript.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr uint8_t PACKET_START = 0x5A;
constexpr uint8_t PACKET_END = 0xA5;
constexpr size_t PACKET_SIZE = 68;
constexpr uint8_t ANSWER_NEXT = 0xAA;

// An empty flipped list counts as undamaged, because the loop then finds nothing to object to.
bool clean(const SimWireEvent& e) {
    if (e.lost) return false;
    for (uint8_t f : e.flipped) {
        if (f != 0) return false;
    }
    return true;
}

// purge, a whole undamaged packet, the answer AA: one accepted block.
bool accepted_exchange(const std::vector<SimWireEvent>& events, size_t i) {
    // Reaching past the end is an ordinary "no", so text() can probe i + 3 without a check of its
    // own. With 5 events, i = 2 is the last index that can match.
    if (i + 2 >= events.size()) return false;
    const SimWireEvent& purge = events[i];
    const SimWireEvent& packet = events[i + 1];
    const SimWireEvent& answer = events[i + 2];
    // The size test stands before front() and back(), and the answer's size test before bytes[0],
    // so an event without bytes is rejected before it is indexed.
    return purge.kind == SimEventKind::purge && packet.kind == SimEventKind::host_bytes &&
           answer.kind == SimEventKind::unit_bytes && purge.adapter == packet.adapter &&
           packet.adapter == answer.adapter && packet.bytes.size() == PACKET_SIZE &&
           packet.bytes.front() == PACKET_START && packet.bytes.back() == PACKET_END && clean(packet) &&
           answer.bytes.size() == 1 && answer.bytes[0] == ANSWER_NEXT && clean(answer);
}

void append_bytes(std::string& line, const SimWireEvent& e) {
    // The longest piece is a space, two hex digits, a star and the terminator: 5 of the 8 bytes.
    char hex[8];
    for (size_t i = 0; i < e.bytes.size(); ++i) {
        // flipped may be shorter than bytes; a byte beyond its end prints without the star.
        const bool damaged = i < e.flipped.size() && e.flipped[i] != 0;
        std::snprintf(hex, sizeof hex, " %02X%s", e.bytes[i], damaged ? "*" : "");
        line += hex;
    }
    if (e.lost) line += " (lost)";
}

std::string event_text(const SimWireEvent& e) {
    std::string line;
    switch (e.kind) {
        case SimEventKind::host_bytes:
            line = "host>";
            append_bytes(line, e);
            break;
        case SimEventKind::unit_bytes:
            line = "unit>";
            append_bytes(line, e);
            break;
        case SimEventKind::purge: {
            // Bit 0 stands for receive and bit 1 for transmit, and a purge recorded without a mask
            // counts as both. A mask of 2 gives "purge tx", a mask of 4 "purge none".
            const uint8_t mask = e.bytes.empty() ? 3 : e.bytes[0];
            line = (mask & 3) == 3 ? "purge" : (mask & 1) ? "purge rx" : (mask & 2) ? "purge tx" : "purge none";
            break;
        }
        case SimEventKind::reset: line = "reset"; break;
        case SimEventKind::rts_on: line = "rts on"; break;
        case SimEventKind::rts_off: line = "rts off"; break;
        case SimEventKind::open: line = "open"; break;
        case SimEventKind::close: line = "close"; break;
        case SimEventKind::unplug: line = "unplug"; break;
        case SimEventKind::plug: line = "plug"; break;
    }
    return line;
}

}  // namespace

void SimTranscript::clear(uint64_t base_us, bool several_adapters, bool keep) {
    base_us_ = base_us;
    several_adapters_ = several_adapters;
    keep_ = keep;
    // Stored times are relative to the base in force when they were recorded, so old events cannot
    // stay once the base changes.
    events_.clear();
}

void SimTranscript::record(uint64_t time_us, uint32_t adapter, SimEventKind kind, std::vector<uint8_t> bytes,
                           std::vector<uint8_t> flipped, bool lost) {
    if (!keep_) return;
    SimWireEvent e;
    // The subtraction is unsigned; a time before the base would wrap to a huge value, so it
    // becomes 0.
    e.time_us = time_us >= base_us_ ? time_us - base_us_ : 0;
    e.adapter = adapter;
    e.kind = kind;
    e.bytes = std::move(bytes);
    e.flipped = std::move(flipped);
    e.lost = lost;
    // A unit that is still sending makes its next bytes wait on the line;
    // keep the record in time order all the same.
    auto at = events_.end();
    while (at != events_.begin() && (at - 1)->time_us > e.time_us) --at;
    // The search stops at an equal time, so events of the same moment keep the order they were
    // recorded in. With 10, 20, 30 stored, a new 20 goes between the old 20 and the 30.
    events_.insert(at, std::move(e));
}

std::string SimTranscript::text(const SimTranscriptOptions& options) const {
    std::string out;
    auto prefix = [&](const SimWireEvent& e) {
        char head[48];
        if (options.timestamps) {
            // Seconds and microseconds are split by integer division: 1234567 us prints as
            // 1.234567, padded on the left.
            std::snprintf(head, sizeof head, "%4" PRIu64 ".%06" PRIu64 " ", e.time_us / 1000000u, e.time_us % 1000000u);
            out += head;
        }
        if (several_adapters_) {
            std::snprintf(head, sizeof head, "[%u] ", e.adapter);
            out += head;
        }
    };

    for (size_t i = 0; i < events_.size();) {
        // Two exchanges in a row are needed before anything is folded; a single one is printed as
        // its three events.
        if (options.summarise_packets && accepted_exchange(events_, i) && accepted_exchange(events_, i + 3)) {
            size_t run = 0;
            const size_t first = i;
            while (accepted_exchange(events_, i)) {
                ++run;
                i += 3;
            }
            // The summary line carries the time of the first purge, since i already stands after
            // the run.
            prefix(events_[first]);
            out += std::to_string(run) + " x (purge, host> 5A .. A5, unit> AA)\n";
            continue;
        }
        prefix(events_[i]);
        out += event_text(events_[i]);
        out += '\n';
        ++i;
    }
    return out;
}

bool SimTranscript::write(const char* path, const SimTranscriptOptions& options) const {
    if (path == nullptr) return false;
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) return false;
    const std::string out = text(options);
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // fclose() comes first so that the file is closed even after a short write. It also flushes
    // the buffer, so its result can reveal a failure that fwrite() did not see.
    return std::fclose(file) == 0 && written;
}
