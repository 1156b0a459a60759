// The events the server still holds for clients that reconnect: a bounded
// ring, each event with its id. An id is "EPOCH-N": EPOCH names this
// server's run (a programme started again begins a new one), N counts its
// events from 1; so a client that comes back with the id of another run
// gets every event held, and one of this run those after its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct HeldEvent {
    std::string id;
    uint64_t number = 0;
    std::string line;  // the event as the --json view writes it
};

class EventRing {
public:
    EventRing(size_t capacity, std::string epoch);

    // Holds `line` as the next event; the oldest goes when the ring is full.
    std::shared_ptr<const HeldEvent> add(std::string line);

    // The events held after the one `last_event_id` names: every one held
    // when the id is not of this run (or is empty).
    std::vector<std::shared_ptr<const HeldEvent>> after(const std::string& last_event_id) const;

    size_t size() const { return events_.size(); }
    size_t bytes() const { return bytes_; }

private:
    size_t capacity_;
    std::string epoch_;
    uint64_t next_ = 1;
    size_t bytes_ = 0;
    std::deque<std::shared_ptr<const HeldEvent>> events_;
};

// A random epoch for a server's run: 8 hexadecimal digits.
std::string new_event_epoch();
