// The simulated Tarvo unit on the far end of a byte stream: the same unit
// (sim/sim_unit.h), the same scenario, the same transcript as behind the
// simulated adapter, but speaking over a file descriptor (a Unix socket, a
// pseudo-terminal's master or a serial port) on the clock the executable
// links. tarvo-unit runs it on the real clock; a host programme at the other
// end flashes it as it would flash a unit behind an adapter.
//
// Timing on the real clock:
//  - Received bytes take the time at which they were read (os_tick_us()),
//    all bytes of one read the same time; the unit's timers that were due
//    before that run first.
//  - The unit's timers run when their time comes; the loop sleeps in ppoll()
//    until the earliest of its absolute deadlines, or until bytes arrive, so
//    it uses no CPU while it waits.
//  - What the unit sends is written when it is due: at the time the unit
//    begins to send it, or later when the unit's transmitter is still busy
//    with earlier bytes. The transmitter is busy for 10 bit times a byte at
//    the unit's line rate (scenario key unit_baud, tarvo-unit's --baud), so
//    the unit's own delays (its bootloader starts 50 ms after the end of its
//    boot answer) count from where they do behind the simulated adapter. No
//    wire time is added on the stream itself: over a serial port the line
//    takes its own time, over a socket or a pseudo-terminal there is none.
//  - Line noise (noise_ber, noise_ber_to_unit, noise_ber_to_host, seed)
//    damages the bytes in each direction as the simulated line does, from the
//    same generators, so the same host bytes meet the same damage.
//
// The line ends when the peer closes it (end of file, a hang-up, a reset
// connection; on a pseudo-terminal the last close of the slave, once the
// slave has been opened at all), when the unit's unplug fault pulls the
// "adapter" (the caller then closes the line at once, which is what the host
// sees of a pulled adapter), or when a stop descriptor becomes readable.
//
// One thread: serve() runs the whole conversation and returns at its end.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_random.h"
#include "sim/sim_scenario.h"
#include "sim/sim_transcript.h"
#include "sim/sim_unit.h"

enum class SimLineKind {
    socket,  // a connected Unix stream socket: end of file when the peer closes
    pty,     // a pseudo-terminal's master: the host opens the slave
    serial,  // a serial port (tty): it ends when the port hangs up or goes away
};

enum class SimStreamEnd {
    closed,     // the peer closed the line
    unplugged,  // the unit's unplug fault; the caller closes the line at once
    stopped,    // the stop descriptor became readable
    failed,     // an I/O error other than the peer closing; see error()
};

class SimUnitStream final : public SimUnitLine {
public:
    // `fd` stays the caller's: serve() makes it non-blocking but never closes
    // it. For a pseudo-terminal the watch on its slave starts here: make the
    // stream before the slave's path is made known. The unit's line rate is scenario.unit.baud; the scenario's adapter
    // and wire-model keys have no meaning here and are ignored.
    SimUnitStream(const SimScenario& scenario, int fd, SimLineKind kind);
    ~SimUnitStream() override;

    SimUnitStream(const SimUnitStream&) = delete;
    SimUnitStream& operator=(const SimUnitStream&) = delete;

    // Serves the line until it ends. `stop_fd`, when not -1, ends the
    // conversation as soon as it becomes readable (tarvo-unit's signals).
    // The transcript starts with "open" when serve() starts.
    SimStreamEnd serve(int stop_fd = -1);

    const SimUnit& unit() const { return *unit_; }
    const SimTranscript& transcript() const { return transcript_; }
    // What failed, for SimStreamEnd::failed; else empty.
    const std::string& error() const { return error_; }

    // SimUnitLine
    uint64_t unit_send(const uint8_t* bytes, uint32_t count, uint64_t at_us) override;
    void unplug_adapter(uint64_t at_us) override;

private:
    struct Outgoing {
        uint64_t at_us;  // when it is due
        std::vector<uint8_t> bytes;
        size_t written = 0;
    };

    // Runs every timer of the unit due at or before `now_us`.
    void run_timers(uint64_t now_us);
    // Reads what the line holds and hands it to the unit; false when the
    // conversation has ended (end_ says how).
    bool receive();
    void deliver(const uint8_t* bytes, size_t count, uint64_t at_us);
    // Writes what is due; false when the conversation has ended.
    bool flush(uint64_t now_us);
    uint64_t next_write_us() const;
    bool end(SimStreamEnd how, std::string error = {});
    void watch_for_peer();

    SimScenario scenario_;
    int fd_;
    SimLineKind kind_;
    SimTranscript transcript_;
    std::unique_ptr<SimUnit> unit_;
    SimRandom noise_to_unit_;
    SimRandom noise_to_host_;
    uint64_t byte_us_;

    std::deque<Outgoing> outgoing_;
    size_t outgoing_bytes_ = 0;
    bool write_blocked_ = false;  // the line takes no more until POLLOUT
    uint64_t line_free_us_ = 0;   // the unit's transmitter is busy until then
    bool unplugged_ = false;

    // Pseudo-terminal: a hang-up counts only once the slave has been opened;
    // until then the master is left out of the poll and an inotify watch on
    // the slave (or, without one, a look every few milliseconds) tells when
    // it is opened.
    bool peer_seen_ = false;
    bool waiting_for_peer_ = false;
    int inotify_fd_ = -1;

    SimStreamEnd end_ = SimStreamEnd::closed;
    std::string error_;
};
