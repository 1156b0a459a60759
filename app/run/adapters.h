// The adapters the driver lists, read in one place: --list, a gang's
// adapters and the choice of a run's adapter all take them from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ListedAdapter {
    int index = 0;            // the driver's index, the number an open by index takes
    std::string serial;       // "" when the driver gives none
    std::string description;  // "" when the driver gives none
    std::string location;     // its USB place (platform/port_service.h); "" when unknown
};

// The adapters listed now, in the driver's order. When the list cannot be
// read, none, with the driver's status mapped into `*failure` (may be null);
// otherwise `*failure` is 0.
std::vector<ListedAdapter> listed_adapters(uint32_t* failure = nullptr);

// The driver's indices of the listed adapters at the USB place `location`.
std::vector<int> indices_at_location(const std::string& location);

// --list: one line per adapter on standard output; returns the exit status.
int list_adapters();
