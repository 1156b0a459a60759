// The simulated unit served over a byte stream: one ppoll() loop on absolute deadlines.
#include "sim/unit_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/os_services.h"
#include "sim/sim_line.h"

namespace {

// As the largest value it drops out of each std::min() in serve(); if it is what remains, nothing
// is due and ppoll() gets no timeout at all.
constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();
constexpr size_t READ_CHUNK = 4096;
// Bytes the unit has sent that the line has not taken yet; beyond this the
// host is not reading and what the unit sends is lost, as in a full adapter.
constexpr size_t OUTPUT_LIMIT = 1u << 20;
// A pseudo-terminal whose slave cannot be watched: look for the host this often.
constexpr uint64_t PEER_LOOK_US = 20000;

// The errors with which a line tells that its far end has gone.
bool peer_gone(int error) {
    // EIO is what a pseudo-terminal's master reads on Linux while nobody has the slave open.
    // receive() tests for a slave that was never opened before it asks here, since that case is no
    // end.
    return error == EPIPE || error == ECONNRESET || error == EIO || error == ENXIO || error == ENODEV ||
           error == ENOTCONN || error == ESHUTDOWN;
}

// A deadline already past gives zero, so ppoll() only looks and returns; the test also keeps the
// unsigned difference from wrapping. A deadline of 2500000 at 1000000 leaves 1500000 us: 1 s and
// 500000000 ns.
timespec relative_timeout(uint64_t deadline_us, uint64_t now_us) {
    const uint64_t wait = deadline_us > now_us ? deadline_us - now_us : 0;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wait / 1000000u);
    ts.tv_nsec = static_cast<long>((wait % 1000000u) * 1000u);
    return ts;
}

// Needs a non-blocking descriptor, or the read after the last event would hang. What the events
// say is thrown away: that one came is enough.
void drain(int fd) {
    char buffer[512];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

SimUnitStream::SimUnitStream(const SimScenario& scenario, int fd, SimLineKind kind)
    : scenario_(scenario),
      fd_(fd),
      kind_(kind),
      noise_to_unit_(sim_line_seed(scenario.seed, SimSeedPurpose::noise_to_unit, 0)),
      noise_to_host_(sim_line_seed(scenario.seed, SimSeedPurpose::noise_to_host, 0)),
      byte_us_(sim_byte_time_us(scenario.unit.baud)) {
    // The unit gets the member copy of the scenario, which outlives it, and this stream as its
    // line: it answers through unit_send() and unplug_adapter().
    unit_ = std::make_unique<SimUnit>(scenario_.unit, sim_line_seed(scenario.seed, SimSeedPurpose::junk, 0), *this);
    // Watch from now on, so that a host that opens the slave as soon as it
    // learns its path cannot slip by unseen.
    if (kind_ == SimLineKind::pty && fd_ >= 0) watch_for_peer();
}

SimUnitStream::~SimUnitStream() {
    if (inotify_fd_ >= 0) close(inotify_fd_);
}

// ---- The loop ------------------------------------------------------------------------

SimStreamEnd SimUnitStream::serve(int stop_fd) {
    // The default timer slack would make every deadline up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // receive() and flush() go on until the line says EAGAIN; on a blocking descriptor either
    // could hang, and the timers and stop_fd with it.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        end(SimStreamEnd::failed, std::string("cannot use the line: ") + std::strerror(errno));
        return end_;
    }

    const uint64_t start = os_tick_us();
    transcript_.clear(start, false);
    transcript_.record(start, 0, SimEventKind::open);

    for (;;) {
        const uint64_t now = os_tick_us();
        // Timers come first because they may queue output or pull the adapter. flush() then writes
        // what is already due, and the deadline below is taken from the state both leave behind.
        // After an unplug, queued output is dropped, not written.
        run_timers(now);
        if (unplugged_) {
            end(SimStreamEnd::unplugged);
            return end_;
        }
        if (!flush(now)) return end_;

        // While the line is blocked next_write_us() gives NEVER and POLLOUT does the waking; an
        // overdue chunk would otherwise make the timeout zero and the loop spin.
        uint64_t deadline = std::min(unit_->next_timer_us(), next_write_us());
        const bool look_for_peer = waiting_for_peer_ && inotify_fd_ < 0;
        if (look_for_peer) deadline = std::min(deadline, now + PEER_LOOK_US);

        pollfd fds[3];
        nfds_t count = 0;
        // Places in fds for this round; -1 means not polled. The line and the watch exclude each
        // other.
        int line_at = -1, stop_at = -1, watch_at = -1;
        // A master whose slave is closed reports POLLHUP at once, whatever was asked for, so
        // polling it here would never sleep.
        if (!waiting_for_peer_) {
            line_at = static_cast<int>(count);
            fds[count++] = pollfd{fd_, static_cast<short>(POLLIN | (write_blocked_ ? POLLOUT : 0)), 0};
        }
        if (stop_fd >= 0) {
            stop_at = static_cast<int>(count);
            fds[count++] = pollfd{stop_fd, POLLIN, 0};
        }
        if (waiting_for_peer_ && inotify_fd_ >= 0) {
            watch_at = static_cast<int>(count);
            fds[count++] = pollfd{inotify_fd_, POLLIN, 0};
        }
        const timespec timeout = relative_timeout(deadline, now);
        const int ready = ppoll(fds, count, deadline == NEVER ? nullptr : &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            end(SimStreamEnd::failed, std::string("poll: ") + std::strerror(errno));
            return end_;
        }
        // Looked at before the line, so bytes that arrived in the same round stay unread. Any
        // event counts, a hang-up of the stop descriptor too.
        if (stop_at >= 0 && fds[stop_at].revents != 0) {
            end(SimStreamEnd::stopped);
            return end_;
        }
        if (watch_at >= 0 && fds[watch_at].revents != 0) {
            drain(inotify_fd_);
            waiting_for_peer_ = false;
            // From now on a hang-up is a real end, even when the host has opened and closed the
            // slave before the next read.
            peer_seen_ = true;
        }
        if (look_for_peer) {
            // Without a watch: the slave is open again when the master no longer hangs up.
            pollfd line{fd_, POLLIN, 0};
            if (poll(&line, 1, 0) >= 0 && (line.revents & POLLHUP) == 0) {
                waiting_for_peer_ = false;
                peer_seen_ = true;
            }
        }
        if (line_at >= 0) {
            const short events = fds[line_at].revents;
            if ((events & POLLOUT) != 0) write_blocked_ = false;
            // Hang-ups and errors go to receive() as well: its read first yields any bytes still
            // held, then tells how the line ended.
            if ((events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 && !receive()) return end_;
        }
    }
}

void SimUnitStream::run_timers(uint64_t now_us) {
    while (!unplugged_ && unit_->next_timer_us() <= now_us) unit_->run_next_timer();
}

// The result is false in every case, so that receive() and flush() can end with "return end(...)".
// Only a closed line is recorded here; an unplug was recorded by unplug_adapter(). Output not yet
// written is discarded.
bool SimUnitStream::end(SimStreamEnd how, std::string error) {
    end_ = how;
    error_ = std::move(error);
    if (how == SimStreamEnd::closed) transcript_.record(os_tick_us(), 0, SimEventKind::close);
    outgoing_.clear();
    outgoing_bytes_ = 0;
    return false;
}

// Any failure leaves inotify_fd_ at -1, which serve() takes as the sign to look for the host every
// PEER_LOOK_US instead.
void SimUnitStream::watch_for_peer() {
    char slave[128];
    if (ptsname_r(fd_, slave, sizeof slave) != 0) return;
    inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) return;
    if (inotify_add_watch(inotify_fd_, slave, IN_OPEN) < 0) {
        close(inotify_fd_);
        inotify_fd_ = -1;
    }
}

// ---- Receiving -----------------------------------------------------------------------

bool SimUnitStream::receive() {
    for (;;) {
        uint8_t buffer[READ_CHUNK];
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            peer_seen_ = true;
            deliver(buffer, static_cast<size_t>(got), os_tick_us());
            if (unplugged_) return end(SimStreamEnd::unplugged);
            // A short read is taken to have emptied the line, which saves a call that would only
            // give EAGAIN: 5000 bytes read as 4096 and 904 end here after the second. Should more
            // have come meanwhile, the next ppoll() reports it at once.
            if (static_cast<size_t>(got) < sizeof buffer) return true;
            continue;
        }
        if (got == 0) return end(SimStreamEnd::closed);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (kind_ == SimLineKind::pty && errno == EIO && !peer_seen_) {
            // Hung up before the host ever opened the slave (whoever set the
            // slave up has closed it again): wait for the host.
            waiting_for_peer_ = true;
            return true;
        }
        if (peer_gone(errno)) return end(SimStreamEnd::closed);
        return end(SimStreamEnd::failed, std::string("read: ") + std::strerror(errno));
    }
}

void SimUnitStream::deliver(const uint8_t* bytes, size_t count, uint64_t at_us) {
    // Whatever the unit had to do before these bytes arrived comes first.
    run_timers(at_us);
    if (unplugged_) return;
    std::vector<uint8_t> heard(bytes, bytes + count);
    std::vector<uint8_t> flipped;
    sim_pass_through_noise(noise_to_unit_, scenario_.noise_ber_to_unit, heard, flipped);
    // Recorded before the unit hears the bytes, so that they stand in the transcript ahead of
    // whatever the unit does in answer.
    transcript_.record(at_us, 0, SimEventKind::host_bytes, heard, std::move(flipped));
    for (uint8_t byte : heard) {
        unit_->receive(byte, at_us);
        // The unplug fault can strike amid a chunk: the remaining bytes never reach the unit,
        // though the transcript holds the whole chunk.
        if (unplugged_) return;
    }
    unit_->host_wrote(at_us);
}

// ---- Sending -------------------------------------------------------------------------

uint64_t SimUnitStream::unit_send(const uint8_t* bytes, uint32_t count, uint64_t at_us) {
    // Chunks queue behind one another on the transmitter. With a byte time of 100 us, 10 bytes
    // sent at 1000 keep it busy until 2000; 5 more sent at 1200 then start at 2000 and end at
    // 2500.
    const uint64_t start = std::max(at_us, line_free_us_);
    if (count == 0) return start;
    std::vector<uint8_t> sent(bytes, bytes + count);
    std::vector<uint8_t> flipped;
    sim_pass_through_noise(noise_to_host_, scenario_.noise_ber_to_host, sent, flipped);
    line_free_us_ = start + count * byte_us_;
    // A chunk is taken whole or lost whole. A lost one still goes through the noise, occupies the
    // transmitter and is recorded, so the unit's timing does not depend on whether the host reads.
    const bool taken = !unplugged_ && outgoing_bytes_ + count <= OUTPUT_LIMIT;
    transcript_.record(start, 0, SimEventKind::unit_bytes, sent, std::move(flipped), !taken);
    if (taken) {
        outgoing_bytes_ += count;
        outgoing_.push_back(Outgoing{start, std::move(sent)});
    }
    return line_free_us_;
}

void SimUnitStream::unplug_adapter(uint64_t at_us) {
    // Raises a flag and leaves the line alone; the loops that call into the unit test it and stop.
    // A second call adds no second event.
    if (unplugged_) return;
    unplugged_ = true;
    transcript_.record(at_us, 0, SimEventKind::unplug);
}

uint64_t SimUnitStream::next_write_us() const {
    if (outgoing_.empty() || write_blocked_) return NEVER;
    // The front is the earliest: unit_send() never starts a chunk before the previous one has left
    // the transmitter.
    return outgoing_.front().at_us;
}

bool SimUnitStream::flush(uint64_t now_us) {
    while (!write_blocked_ && !outgoing_.empty() && outgoing_.front().at_us <= now_us) {
        Outgoing& out = outgoing_.front();
        const uint8_t* data = out.bytes.data() + out.written;
        const size_t left = out.bytes.size() - out.written;
        // A socket whose peer has gone must not raise SIGPIPE.
        const ssize_t put = kind_ == SimLineKind::socket ? send(fd_, data, left, MSG_NOSIGNAL) : write(fd_, data, left);
        if (put > 0) {
            // A partial write keeps its place: if 60 of 100 bytes are taken, the next attempt
            // begins at byte 60 with 40 left.
            out.written += static_cast<size_t>(put);
            outgoing_bytes_ -= static_cast<size_t>(put);
            if (out.written == out.bytes.size()) outgoing_.pop_front();
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            write_blocked_ = true;
            return true;
        }
        if (put < 0 && peer_gone(errno)) return end(SimStreamEnd::closed);
        // unit_send() queues no empty chunk, so a write of 0 bytes is a failure too; it sets no
        // errno, hence EIO.
        return end(SimStreamEnd::failed, std::string("write: ") + std::strerror(put < 0 ? errno : EIO));
    }
    return true;
}
