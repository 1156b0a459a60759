// --serve: the station's page and API (web/station_server.h) for a station
// session or a gang run. The server is fed the --json events through the
// sink it hands out (a view chosen by make_reporter, app/views/reporters.h);
// the station takes the cycles and the stop asked for over HTTP through its
// controls.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/run/reporter.h"
#include "web/station_server.h"

class ServedEvents {
public:
    ServedEvents() = default;
    ServedEvents(const ServedEvents&) = delete;
    ServedEvents& operator=(const ServedEvents&) = delete;
    ~ServedEvents() { finish(); }

    // Starts the server as the options ask (nothing without --serve) and
    // tells `reporter` where it listens; false, with the reason on standard
    // error, when it cannot (the token file, the address, the port): the
    // run ends with status 2. `mode` is "station" or "gang"; empty controls
    // make it read-only.
    bool start(const RunOptions& options, const std::string& mode, const std::vector<ViewSlot>& slots,
               ServeControls controls, Reporter& reporter);

    // An event line for the server; passed over while none runs. Never
    // waits; any thread.
    void publish(const std::string& line);

    // The last events to every client, and the server stopped.
    void finish();

private:
    std::mutex lock_;  // the server, against the threads that publish
    std::unique_ptr<StationServer> server_;
};
