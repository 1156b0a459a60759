// Reading the driver's list of adapters.
#include "app/run/adapters.h"

#include "platform/port_service.h"
#include "transport/tftdi.h"

std::vector<ListedAdapter> listed_adapters(uint32_t* failure) {
    std::vector<ListedAdapter> adapters;
    const int32_t count = TFTDI::FTDI_getDevNum();
    // A count of -3 stores 3, while 0 adapters stores 0, which is how a caller tells an unreadable
    // list from an empty one.
    if (failure != nullptr) *failure = count < 0 ? static_cast<uint32_t>(-count) : 0;
    for (int i = 0; i < count; ++i) {
        ListedAdapter adapter;
        adapter.index = i;
        if (const char* serial = TFTDI::serial_number_at(i)) adapter.serial = serial;
        if (const char* description = TFTDI::description_at(i)) adapter.description = description;
        adapter.location = port_location_at(i);
        adapters.push_back(adapter);
    }
    return adapters;
}

std::vector<int> indices_at_location(const std::string& location) {
    std::vector<int> found;
    // Unknown places are listed as "", so an empty argument would otherwise match each of those
    // adapters.
    if (location.empty()) return found;
    // The list is read anew on each call, so the indices fit the adapters attached at that moment.
    for (const ListedAdapter& adapter : listed_adapters()) {
        if (adapter.location == location) found.push_back(adapter.index);
    }
    return found;
}
