// --serve: the station's page and API (web/station_server.h) for a station
// session or a gang run, fed with the same events as --json through the
// events' listener (app/run_events.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "web/station_server.h"

class ServedEvents {
public:
    ServedEvents() = default;
    ServedEvents(const ServedEvents&) = delete;
    ServedEvents& operator=(const ServedEvents&) = delete;
    ~ServedEvents() { finish(); }

    // Starts the server as the options ask (nothing without --serve) and
    // tells where it listens; false, with the reason told, when it cannot
    // (the token file, the address, the port): the run ends with status 2.
    // `mode` is "station" or "gang"; empty controls make it read-only.
    bool start(const RunOptions& options, const std::string& mode, const std::vector<ViewSlot>& slots,
               ServeControls controls);

    // The last events to every client, and the server stopped.
    void finish();

private:
    std::unique_ptr<StationServer> server_;
};
