// The station's server started from the options, and the events fed to it.
#include "app/served_events.h"

#include <cstdio>

#include "app/console.h"
#include "app/run_events.h"
#include "web/serve_access.h"

namespace {

// Passes event lines from the listener to a running StationServer. Starting reads the address,
// then the token file if one is named, then starts the server and registers it as the listener's
// target; finishing undoes this in reverse. The listener holds a bare pointer, while ServedEvents
// owns the server.
void to_server(const std::string& line, void* server) { static_cast<StationServer*>(server)->publish_line(line); }

}  // namespace

bool ServedEvents::start(const RunOptions& options, const std::string& mode, const std::vector<ViewSlot>& slots,
                         ServeControls controls) {
    if (!options.serve) return true;
    ServeSettings settings;
    settings.mode = mode;
    settings.slots = slots;
    std::string error;
    bool ok = parse_serve_address(options.serve_address, &settings.host, &settings.port, &error);
    if (ok && !options.serve_token_path.empty())
        ok = read_token_file(options.serve_token_path, &settings.token, &error);
    if (ok) server_ = StationServer::start(settings, std::move(controls), &error);
    // Each step runs only if those before it succeeded, so this one test covers them all and error
    // holds the reason of the step that failed.
    if (!server_) {
        std::fprintf(stderr, "tarvo-flash: %s\n", error.c_str());
        return false;
    }
    set_event_listener(to_server, server_.get());
    const std::string where = "The station's page and API: " + server_->url();
    if (options.json) {
        std::fprintf(stderr, "%s\n", where.c_str());
    } else {
        print_line(where.c_str());
    }
    return true;
}

void ServedEvents::finish() {
    if (!server_) return;
    // Detached before the server is destroyed, or a later event would reach a dangling pointer.
    set_event_listener(nullptr, nullptr);
    server_->finish();
    server_.reset();
}
