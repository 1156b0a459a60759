// The simulated line between an adapter and the unit.
#include "sim/sim_wire.h"

#include <algorithm>
#include <limits>

#include "sim/sim_line.h"

namespace {

// Keeps the serial line as queues of bytes stamped with times, so nothing happens until a caller
// passes a time in. Host writes are queued for the unit, and advance() hands them over in step
// with the unit's own timers. What the unit sends goes straight into the receive queue with a
// later readable time, which readable() and take() compare with the present. Each direction
// remembers when its line falls free, so sends queue up behind each other. Settings that don't
// match the unit's make bytes go unheard, yet they still take line time and reach the transcript.
constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();
// The adapter's receive buffer; what arrives while it is full is lost.
constexpr size_t RECEIVE_BUFFER_SIZE = 65536;

constexpr uint8_t PURGE_RX = 1;

}  // namespace

SimWire::SimWire(const SimScenario& scenario, uint32_t adapter, const SimUnitSetup* unit, SimTranscript& transcript)
    : scenario_(scenario),
      adapter_(adapter),
      unit_baud_(unit != nullptr ? unit->baud : scenario.unit.baud),
      transcript_(transcript),
      noise_to_unit_(sim_line_seed(scenario.seed, SimSeedPurpose::noise_to_unit, adapter)),
      noise_to_host_(sim_line_seed(scenario.seed, SimSeedPurpose::noise_to_host, adapter)) {
    if (unit != nullptr) {
        // Built in the body, once the other members exist, because the unit is given this wire as
        // its line.
        unit_ = std::make_unique<SimUnit>(*unit, sim_line_seed(scenario.seed, SimSeedPurpose::junk, adapter), *this);
    }
}

void SimWire::set_defaults() {
    baud = 9600;
    word_length = 8;
    stop_bits = 0;
    parity = 0;
    latency_timer_ms = 16;
    read_timeout_ms = 0;
    write_timeout_ms = 0;
}

// Without wire timing a byte takes no time, so all bytes of one write arrive at the same instant.
uint64_t SimWire::byte_time_us() const { return scenario_.wire_timing ? sim_byte_time_us(baud) : 0; }

uint64_t SimWire::latency_us() const {
    const int64_t ms = scenario_.latency_ms == SIM_LATENCY_ADAPTER ? latency_timer_ms : scenario_.latency_ms;
    return ms > 0 ? static_cast<uint64_t>(ms) * 1000u : 0;
}

bool SimWire::line_matches() const { return baud == unit_baud_ && word_length == 8 && stop_bits == 0 && parity == 0; }

// ---- Events -----------------------------------------------------------------------

void SimWire::advance(uint64_t now_us) {
    if (plug_at_us_ <= now_us) {
        const uint64_t at = plug_at_us_;
        plug_at_us_ = NEVER;
        plugged_ = true;
        transcript_.record(at, adapter_, SimEventKind::plug);
    }
    if (unplug_at_us_ <= now_us) {
        const uint64_t at = unplug_at_us_;
        // Cleared before the nested call, which would otherwise find the same unplug due and
        // recurse without end.
        unplug_at_us_ = NEVER;
        advance(at);  // what happened before the adapter went
        unplug(at);
    }
    if (!unit_) {
        to_unit_.clear();
        return;
    }
    // Both times are read afresh on each pass, since handling one event can bring on another. On a
    // tie the byte goes first: with a byte and a timer both due at 500, the unit receives the byte
    // before its timer runs.
    for (;;) {
        const uint64_t byte_at = to_unit_.empty() ? NEVER : to_unit_.front().arrives_us;
        const uint64_t timer_at = unit_->next_timer_us();
        const uint64_t next = std::min(byte_at, timer_at);
        if (next > now_us) break;
        if (byte_at <= timer_at) {
            const LineByte b = to_unit_.front();
            to_unit_.pop_front();
            unit_->receive(b.value, b.arrives_us);
        } else {
            unit_->run_next_timer();
        }
    }
}

uint64_t SimWire::next_event_us() const {
    if (!unit_) return unplug_at_us_;  // advance() just drops what is on the line
    const uint64_t byte_at = to_unit_.empty() ? NEVER : to_unit_.front().arrives_us;
    return std::min({byte_at, unit_->next_timer_us(), unplug_at_us_});
}

uint64_t SimWire::readable_at_us(uint32_t count) const {
    if (count == 0) return 0;
    if (received_.size() < count) return NEVER;
    return received_[count - 1].readable_us;
}

// ---- Adapter lifecycle ------------------------------------------------------------

void SimWire::open(uint64_t now_us) {
    set_defaults();
    // Only the settings and received bytes start afresh. Bytes still on their way to the unit and
    // the times the lines fall free carry over from an earlier opening.
    received_.clear();
    open_ = true;
    transcript_.record(now_us, adapter_, SimEventKind::open);
}

void SimWire::close(uint64_t now_us) {
    // The host's driver releases RTS before it lets the port go.
    if (rts_) set_rts(false, now_us);
    received_.clear();
    open_ = false;
    if (unit_) unit_->host_closed();
    transcript_.record(now_us, adapter_, SimEventKind::close);
}

void SimWire::unplug(uint64_t now_us) {
    if (!plugged_) return;
    plugged_ = false;
    received_.clear();
    transcript_.record(now_us, adapter_, SimEventKind::unplug);
}

void SimWire::unplug_adapter(uint64_t at_us) { unplug(at_us); }

void SimWire::replug(uint64_t now_us) {
    if (plugged_) return;
    plugged_ = true;
    // Cancels a pending appearance, so that advance() does not record a second plug.
    plug_at_us_ = NEVER;
    transcript_.record(now_us, adapter_, SimEventKind::plug);
}

void SimWire::burst_hit(std::vector<uint8_t>& bytes, std::vector<uint8_t>& flipped, size_t i, uint64_t at_us) const {
    // The end is exclusive, so the initial 0 to 0 hits nothing. Example for the mask below: i = 1
    // at 80 us gives (1 + 2) % 4 = 3, and 0x11 << 3 = 0x88 flips bits 3 and 7.
    if (at_us < burst_from_us_ || at_us >= burst_until_us_) return;
    // Two data bits flipped, a different pair from byte to byte and from
    // one byte time to the next.
    const uint8_t flip = static_cast<uint8_t>(0x11u << ((i + at_us / 40) % 4));
    flipped.resize(bytes.size(), 0);
    // Combined by XOR with the line noise already noted there: a bit flipped by both is back to
    // its sent value and no longer counts as flipped.
    flipped[i] = static_cast<uint8_t>(flipped[i] ^ flip);
    bytes[i] = static_cast<uint8_t>(bytes[i] ^ flip);
}

// ---- Host side ----------------------------------------------------------------------

void SimWire::host_write(const uint8_t* bytes, uint32_t count, uint64_t now_us) {
    if (count == 0) return;
    const bool heard = unit_ != nullptr && line_matches();
    const uint64_t byte_us = byte_time_us();
    // Waits for the previous write to leave the line. With 100 us a byte, three bytes written at
    // 1000 while the line is busy until 1200 arrive at 1300, 1400 and 1500.
    uint64_t on_line = std::max(now_us, host_line_free_us_);
    std::vector<uint8_t> delivered(bytes, bytes + count);
    std::vector<uint8_t> flipped;
    sim_pass_through_noise(noise_to_unit_, scenario_.noise_ber_to_unit, delivered, flipped);
    for (uint32_t i = 0; i < count; ++i) {
        on_line += byte_us;
        burst_hit(delivered, flipped, i, on_line);
        if (heard) to_unit_.push_back(LineByte{delivered[i], on_line});
    }
    host_line_free_us_ = on_line;
    // Comes after the loop because the vectors are moved away here.
    transcript_.record(now_us, adapter_, SimEventKind::host_bytes, std::move(delivered), std::move(flipped), !heard);
    if (heard) unit_->host_wrote(on_line);
}

uint32_t SimWire::readable(uint64_t now_us) const {
    uint32_t n = 0;
    for (const ReceivedByte& b : received_) {
        // Readable times never fall along the queue, so the first byte not yet due ends the count.
        if (b.readable_us > now_us) break;
        ++n;
    }
    return n;
}

uint32_t SimWire::take(uint8_t* out, uint32_t count, uint64_t now_us) {
    uint32_t n = 0;
    while (n < count && !received_.empty() && received_.front().readable_us <= now_us) {
        out[n++] = received_.front().value;
        received_.pop_front();
    }
    return n;
}

// A byte that arrived at 1000 and is readable at 17000 survives a purge at 5000 when the reach is
// the host; otherwise it is dropped, though the host could not have read it yet.
void SimWire::drop_received(uint64_t now_us) {
    // What is still on the line comes later either way; readable times never
    // go backwards, so what goes is always at the front.
    if (scenario_.purge_reach == SimPurgeReach::host) {
        while (!received_.empty() && received_.front().readable_us <= now_us) received_.pop_front();
    } else {
        while (!received_.empty() && received_.front().arrives_us <= now_us) received_.pop_front();
    }
}

void SimWire::purge(uint32_t mask, uint64_t now_us) {
    // Only this bit has an effect on the line; the transcript gets the two lowest bits of the
    // mask.
    if (mask & PURGE_RX) drop_received(now_us);
    transcript_.record(now_us, adapter_, SimEventKind::purge, {static_cast<uint8_t>(mask & 3)});
}

void SimWire::reset_device(uint64_t now_us) {
    drop_received(now_us);
    transcript_.record(now_us, adapter_, SimEventKind::reset);
}

void SimWire::set_rts(bool asserted, uint64_t now_us) {
    transcript_.record(now_us, adapter_, asserted ? SimEventKind::rts_on : SimEventKind::rts_off);
    const bool was = rts_;
    rts_ = asserted;
    // Repeated calls are recorded too, but the unit is told only of a change of level.
    if (!unit_ || was == asserted) return;
    if (asserted) {
        unit_->reset_asserted(now_us);
    } else {
        unit_->reset_released(now_us);
    }
}

// ---- Unit side ----------------------------------------------------------------------

uint64_t SimWire::unit_send(const uint8_t* bytes, uint32_t count, uint64_t at_us) {
    const bool heard = plugged_ && open_ && line_matches();
    const uint64_t byte_us = byte_time_us();
    // Returns when the last byte has left the line. The line is taken up even if nobody hears, so
    // the unit's timing does not depend on the host.
    const uint64_t start = std::max(at_us, unit_line_free_us_);
    uint64_t on_line = start;
    std::vector<uint8_t> delivered(bytes, bytes + count);
    std::vector<uint8_t> flipped;
    sim_pass_through_noise(noise_to_host_, scenario_.noise_ber_to_host, delivered, flipped);
    for (uint32_t i = 0; i < count; ++i) {
        on_line += byte_us;
        burst_hit(delivered, flipped, i, on_line);
        // Checked byte by byte, so a long send can lose just its tail; the transcript still shows
        // all of it. With a 16 ms latency a byte on the line at 1000 is readable at 17000; if the
        // latency then drops to 1 ms, a byte at 2000 is held until 17000 as well, not 3000.
        if (heard && received_.size() < RECEIVE_BUFFER_SIZE) {
            // Readable times never go backwards, even when the latency timer shrinks.
            last_readable_us_ = std::max(on_line + latency_us(), last_readable_us_);
            received_.push_back(ReceivedByte{delivered[i], on_line, last_readable_us_});
        }
    }
    unit_line_free_us_ = on_line;
    // Recorded at the time the first byte starts on the line, which is later than at_us when an
    // earlier send is still going out.
    transcript_.record(start, adapter_, SimEventKind::unit_bytes, std::move(delivered), std::move(flipped), !heard);
    return on_line;
}
