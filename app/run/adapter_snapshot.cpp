// One look at the adapters: the driver's list, then the port service for
// all of them at once.
#include "app/run/adapter_snapshot.h"

#include "transport/tftdi.h"

namespace {

// Whether `choice` names `adapter`; the first that opens names every one.
bool names(const AdapterChoice& choice, const ListedAdapter& adapter) {
    switch (choice.by) {
        case AdapterBy::serial: return adapter.serial == choice.text;
        case AdapterBy::description: return adapter.description == choice.text;
        case AdapterBy::index: return adapter.index == choice.index;
        case AdapterBy::port: return port_named(adapter.port, choice.text.c_str());
        // An adapter whose place is unknown has "" here, so the first test keeps an empty choice
        // text from naming it.
        case AdapterBy::location: return !adapter.port.location.empty() && adapter.port.location == choice.text;
        case AdapterBy::first_that_opens: break;
    }
    return true;
}

// A port that cannot be told without judging it is judged where a choice
// names a port.
bool port_untold(const AdapterChoice& choice, const ListedAdapter& adapter) {
    // Asked of an adapter with its port as placed: an empty path leaves nothing yet to compare
    // with the choice's port.
    return choice.by == AdapterBy::port && adapter.port.path.empty();
}

}  // namespace

AdapterSnapshot AdapterSnapshot::take(const AdaptersJudged& judged) {
    AdapterSnapshot snapshot;
    const int32_t count = TFTDI::FTDI_getDevNum();
    // A negative count carries the status negated: -5 gives failure 5, the loop below makes no
    // pass, and the snapshot returns empty.
    if (count < 0) snapshot.failure = static_cast<uint32_t>(-count);
    for (int i = 0; i < count; ++i) {
        ListedAdapter adapter;
        adapter.index = i;
        // The null test is needed because a std::string cannot be assigned from a null pointer;
        // the field then stays "".
        if (const char* serial = TFTDI::serial_number_at(i)) adapter.serial = serial;
        if (const char* description = TFTDI::description_at(i)) adapter.description = description;
        snapshot.adapters.push_back(adapter);
    }
    if (snapshot.adapters.empty()) return snapshot;
    std::vector<ListedAdapter>& adapters = snapshot.adapters;
    // The callback works on a copy of the adapter holding the port as placed, so `judged` can
    // compare path and place before the final reports are stored below.
    const std::vector<port_report> reports = port_reports([&](int index, const port_report& placed) {
        if (index < 0 || static_cast<size_t>(index) >= adapters.size()) return false;
        ListedAdapter seen = adapters[static_cast<size_t>(index)];
        seen.port = placed;
        return judged(seen);
    });
    // Reports are matched to adapters by position; an adapter beyond the last report keeps its
    // default port_report.
    for (size_t i = 0; i < reports.size() && i < adapters.size(); ++i) adapters[i].port = reports[i];
    return snapshot;
}

const ListedAdapter* AdapterSnapshot::at(int index) const {
    // The sign is tested before the cast, since -1 as size_t would be a huge number; callers may
    // pass -1 for no adapter and get null.
    if (index < 0 || static_cast<size_t>(index) >= adapters.size()) return nullptr;
    return &adapters[static_cast<size_t>(index)];
}

std::vector<int> AdapterSnapshot::named_by(const AdapterChoice& choice) const {
    std::vector<int> found;
    for (const ListedAdapter& adapter : adapters) {
        if (names(choice, adapter)) found.push_back(adapter.index);
    }
    return found;
}

bool every_adapter(const ListedAdapter&) { return true; }

AdaptersJudged adapters_meant_by(const AdapterChoice& choice) {
    // The choice is captured by value, so the returned function stays usable after the caller's
    // object is gone.
    return [choice](const ListedAdapter& adapter) { return names(choice, adapter) || port_untold(choice, adapter); };
}

AdaptersJudged adapters_to_tell(const std::vector<AdapterChoice>& choices) {
    // With no choice by port, or no choices at all, this picks no adapter for judging.
    return [choices](const ListedAdapter& adapter) {
        for (const AdapterChoice& choice : choices) {
            if (port_untold(choice, adapter)) return true;
        }
        return false;
    };
}
