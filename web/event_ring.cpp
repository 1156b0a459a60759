// The ring of events held for reconnecting clients.
#include "web/event_ring.h"

#include <cstdio>
#include <random>

#include "status/whole_number.h"

// Keeps the latest events in a deque, oldest first, so that a returning client can be sent what it
// missed. add() numbers and stores an event, and after() finds the later ones by number. A
// capacity of 0 becomes 1, so the event just added is never the one dropped.
EventRing::EventRing(size_t capacity, std::string epoch) : capacity_(capacity == 0 ? 1 : capacity), epoch_(epoch) {}

std::shared_ptr<const HeldEvent> EventRing::add(std::string line) {
    auto held = std::make_shared<HeldEvent>();
    held->number = next_++;
    held->id = epoch_ + "-" + std::to_string(held->number);
    held->line = std::move(line);
    bytes_ += held->line.size();
    events_.push_back(held);
    // With capacity 3, adding event 4 drops event 1. Pointers handed out earlier keep a dropped
    // event alive. bytes_ counts the lines only, not the ids.
    while (events_.size() > capacity_) {
        bytes_ -= events_.front()->line.size();
        events_.pop_front();
    }
    return held;
}

std::vector<std::shared_ptr<const HeldEvent>> EventRing::after(const std::string& last_event_id) const {
    uint64_t last = 0;
    const std::string prefix = epoch_ + "-";
    // The dash is part of the comparison, so a longer epoch with the same beginning does not
    // match. An empty or foreign id leaves `last` at 0, and as numbers start at 1 every held event
    // is returned.
    if (last_event_id.compare(0, prefix.size(), prefix) == 0) {
        parse_digits(std::string_view(last_event_id).substr(prefix.size()), UINT64_MAX, &last);
    }
    std::vector<std::shared_ptr<const HeldEvent>> found;
    for (const auto& held : events_) {
        if (held->number > last) found.push_back(held);
    }
    return found;
}

std::string new_event_epoch() {
    std::random_device random;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
    return text;
}
