// The adapters as a run finds them: the driver's list read once and the port
// service asked once for all of them (platform/port_service.h), so that
// every question about them has its answer from the same look. A run
// resolves its choice of adapter against one snapshot and words its advice
// from it; --list prints one; a gang and the station take their units from
// one per cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "platform/port_service.h"

struct ListedAdapter {
    int index = 0;            // the driver's index, the number an open by index takes
    std::string serial;       // "" when the driver gives none
    std::string description;  // "" when the driver gives none
    // Its port, chip and USB place as far as the backend tells them; whether
    // it can be opened (and what to do when not) where it was judged.
    port_report port;
};

// Which adapters' ports a snapshot judges, asked of each listed adapter with
// its port as placed: judging may search the process table or (on Windows)
// open the adapter for a moment, so only the adapters a question is about
// are judged.
using AdaptersJudged = std::function<bool(const ListedAdapter& adapter)>;

struct AdapterSnapshot {
    std::vector<ListedAdapter> adapters;  // in the driver's order
    // The driver's status, mapped, when its list could not be read (then
    // there are no adapters); otherwise 0.
    uint32_t failure = 0;

    // The adapters listed now, the ports of those `judged` picks judged.
    static AdapterSnapshot take(const AdaptersJudged& judged);

    // The adapter at the driver's index `index`; null when none is listed there.
    const ListedAdapter* at(int index) const;

    // The indices of the listed adapters that `choice` names, in the
    // driver's order: every one for the first that opens.
    std::vector<int> named_by(const AdapterChoice& choice) const;
};

// Every adapter judged: --list.
bool every_adapter(const ListedAdapter& adapter);

// The adapters a run by `choice` may open judged: those it names, and, for a
// port, those whose port cannot be told without judging (Windows).
AdaptersJudged adapters_meant_by(const AdapterChoice& choice);

// Only what telling the adapters `choices` name needs: the ports that cannot
// be told without judging, where a choice names a port.
AdaptersJudged adapters_to_tell(const std::vector<AdapterChoice>& choices);

// --list: one line per adapter on standard output; returns the exit status.
int list_adapters();
