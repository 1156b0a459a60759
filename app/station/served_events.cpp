// The station's server started from the options, and the events fed to it.
#include "app/station/served_events.h"

#include <cstdio>

#include "web/serve_access.h"

// Builds the server from the options and passes event lines to it until the session ends. The
// server is created and started unlocked, then handed to server_ under lock_. From then on
// publish() reaches it from other threads, and finish() takes it away again.
bool ServedEvents::start(const RunOptions& options, const std::string& mode, const std::vector<ViewSlot>& slots,
                         ServeControls controls, Reporter& reporter) {
    if (!options.serve) return true;
    ServeSettings settings;
    settings.mode = mode;
    settings.slots = slots;
    std::string error;
    bool ok = parse_serve_address(options.serve_address, &settings.host, &settings.port, &error);
    if (ok && !options.serve_token_path.empty())
        ok = read_token_file(options.serve_token_path, &settings.token, &error);
    std::unique_ptr<StationServer> server;
    if (ok) server = StationServer::start(settings, std::move(controls), &error);
    if (!server) {
        std::fprintf(stderr, "tarvo-flash: %s\n", error.c_str());
        return false;
    }
    const std::string where = "The station's page and API: " + server->url();
    {
        const std::lock_guard<std::mutex> held(lock_);
        server_ = std::move(server);
    }
    // The notice comes after lock_ is released: the reporter feeds publish(), which takes the same
    // non-recursive mutex.
    reporter.notice(where);
    return true;
}

void ServedEvents::publish(const std::string& line) {
    const std::lock_guard<std::mutex> held(lock_);
    if (server_) server_->publish_line(line);
}

void ServedEvents::finish() {
    std::unique_ptr<StationServer> server;
    {
        const std::lock_guard<std::mutex> held(lock_);
        // Once moved out, server_ is null, so a late publish() or second finish() does nothing.
        server = std::move(server_);
    }
    if (server) server->finish();
}
