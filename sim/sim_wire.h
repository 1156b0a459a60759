// One simulated adapter and the serial line behind it: the adapter's
// settings and receive buffer, the bytes on the line in both directions, and
// (on an adapter that has one) the unit at the far end. The timing model
// is described in sim/sim_control.h.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "sim/sim_random.h"
#include "sim/sim_scenario.h"
#include "sim/sim_transcript.h"
#include "sim/sim_unit.h"

class SimWire : public SimUnitLine {
public:
    // `unit`: the setup of the unit wired to this adapter; null for none.
    SimWire(const SimScenario& scenario, uint32_t adapter, const SimUnitSetup* unit, SimTranscript& transcript);

    // Processes every event due at or before `now_us`, in time order.
    void advance(uint64_t now_us);
    // When the world next has something to process here: a byte reaches the
    // unit or a timer of the unit runs. UINT64_MAX when nothing is pending.
    uint64_t next_event_us() const;
    // When `count` received bytes will be readable, as far as they have been
    // sent already; UINT64_MAX while fewer are on their way. Readable times
    // never go backwards, so this is the readable time of the count-th byte.
    uint64_t readable_at_us(uint32_t count) const;

    bool plugged() const { return plugged_; }
    bool is_open() const { return open_; }
    void open(uint64_t now_us);
    void close(uint64_t now_us);
    void unplug(uint64_t now_us);
    // Pulls the adapter out when the world reaches `at_us`.
    void unplug_at(uint64_t at_us) { unplug_at_us_ = at_us; }
    // The adapter is not plugged in until the world reaches `at_us`.
    void plug_at(uint64_t at_us) {
        plugged_ = false;
        plug_at_us_ = at_us;
    }
    bool rts_asserted() const { return rts_; }
    // Plugged in again at once, after it was pulled out.
    void replug(uint64_t now_us);
    // Every byte on the line, either way, whose last bit falls from `from_us`
    // until `until_us` is damaged (a burst of noise).
    void noise_burst(uint64_t from_us, uint64_t until_us) {
        burst_from_us_ = from_us;
        burst_until_us_ = until_us;
    }

    // Host side of the adapter.
    void host_write(const uint8_t* bytes, uint32_t count, uint64_t now_us);
    uint32_t readable(uint64_t now_us) const;
    uint32_t take(uint8_t* out, uint32_t count, uint64_t now_us);
    void purge(uint32_t mask, uint64_t now_us);
    void reset_device(uint64_t now_us);
    void set_rts(bool asserted, uint64_t now_us);

    // Settings the driver calls change.
    uint32_t baud = 9600;
    uint8_t word_length = 8;
    uint8_t stop_bits = 0;
    uint8_t parity = 0;
    uint8_t latency_timer_ms = 16;
    uint32_t read_timeout_ms = 0;  // 0: wait without limit
    uint32_t write_timeout_ms = 0;

    SimUnit* unit() { return unit_.get(); }

    // SimUnitLine
    uint64_t unit_send(const uint8_t* bytes, uint32_t count, uint64_t at_us) override;
    void unplug_adapter(uint64_t at_us) override;
    uint32_t adapter_index() const override { return adapter_; }

private:
    struct LineByte {
        uint8_t value;
        uint64_t arrives_us;  // at the unit
    };
    struct ReceivedByte {
        uint8_t value;
        uint64_t arrives_us;  // at the adapter
        uint64_t readable_us;
    };

    uint64_t byte_time_us() const;
    uint64_t latency_us() const;
    // Both ends use the same speed and framing, so they understand each other.
    bool line_matches() const;
    void set_defaults();
    // Drops received bytes as far as a purge reaches (SimScenario::purge_reach).
    void drop_received(uint64_t now_us);

    const SimScenario& scenario_;
    uint32_t adapter_;
    uint32_t unit_baud_;
    SimTranscript& transcript_;
    std::unique_ptr<SimUnit> unit_;
    SimRandom noise_to_unit_;
    SimRandom noise_to_host_;

    bool plugged_ = true;
    bool open_ = false;
    bool rts_ = false;
    std::deque<LineByte> to_unit_;
    std::deque<ReceivedByte> received_;
    uint64_t host_line_free_us_ = 0;
    uint64_t unit_line_free_us_ = 0;
    uint64_t last_readable_us_ = 0;
    uint64_t unplug_at_us_ = UINT64_MAX;  // a pending unplug
    uint64_t plug_at_us_ = UINT64_MAX;    // a pending appearance
    uint64_t burst_from_us_ = 0;          // a burst of noise (noise_burst)
    uint64_t burst_until_us_ = 0;
    // Damages byte `i` of `bytes` when its last bit falls within the burst.
    void burst_hit(std::vector<uint8_t>& bytes, std::vector<uint8_t>& flipped, size_t i, uint64_t at_us) const;
};
