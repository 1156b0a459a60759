// The station's HTTP server (--serve): the live page and the API, one more
// view of the same events as --json.
//
//   GET  /             the page (its style and script: /station.css, /station.js)
//   GET  /api/state    the whole state as JSON (web/station_view.h)
//   GET  /api/events   Server-Sent Events carrying exactly the --json events,
//                      each with its id (web/event_ring.h)
//   GET  /api/records  this session's records
//   POST /api/cycle    start a cycle, optionally {"board_serial": "..."}
//   POST /api/stop     end the session after the running cycle
//
// Flashing never waits on the server: publish() puts an event in a bounded
// queue and returns; the server runs on a thread of its own, and a client
// that does not keep up with the events is dropped, never waited for.
// Reading is open; a POST needs the token (web/serve_access.h). Requests
// have size limits, idle connections a time limit, and every response a
// restrictive Content-Security-Policy and no cross-origin permission.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "web/serve_access.h"
#include "web/station_view.h"

struct ServeSettings {
    std::string host = DEFAULT_SERVE_HOST;  // numeric
    uint16_t port = DEFAULT_SERVE_PORT;     // 0: any free port (tests)
    std::string token;                      // empty: starting and stopping are off
    std::string mode = "station";           // "station" or "gang" (read-only)
    std::vector<ViewSlot> slots;            // the slots known at the start
};

// What POST /api/cycle and /api/stop do, called on the server's thread: they
// must not wait. Each returns "" when it was done, else why not (answered
// 409). An empty function: the route answers 403.
struct ServeControls {
    std::function<std::string(const std::string& board_serial)> cycle;
    std::function<std::string()> stop;
};

// The limits the server keeps (documented in docs/web.md).
struct ServeLimits {
    static constexpr size_t MAX_HEADER_BYTES = 8192;  // request line and headers
    static constexpr size_t MAX_BODY_BYTES = 4096;
    static constexpr unsigned IDLE_SECONDS = 15;                  // a connection without a whole request
    static constexpr unsigned WRITE_SECONDS = 10;                 // a response, or an event, not taken
    static constexpr size_t MAX_CLIENTS = 128;                    // connections at once
    static constexpr size_t MAX_CLIENT_QUEUE_BYTES = 256 * 1024;  // an event client's backlog
    static constexpr size_t MAX_PENDING_EVENTS = 4096;            // published, not yet taken
    static constexpr size_t HELD_EVENTS = 1024;                   // for reconnecting clients
    static constexpr unsigned KEEPALIVE_SECONDS = 15;             // a comment to idle event clients
};

struct ServeFigures {
    size_t clients = 0;        // connections open now
    size_t event_clients = 0;  // of them, on /api/events
    uint64_t dropped = 0;      // event clients dropped for not keeping up
    uint64_t events = 0;       // events taken
    uint64_t lost = 0;         // events published past a full queue
    size_t queued_bytes = 0;   // event bytes waiting for clients, all together
    size_t held_bytes = 0;     // event bytes in the ring
};

class StationServer {
public:
    // Starts listening; null, and why, when it cannot (the address, the
    // port taken, a non-loopback address without a token).
    static std::unique_ptr<StationServer> start(const ServeSettings& settings, ServeControls controls,
                                                std::string* error);
    virtual ~StationServer() = default;

    // An event, as a JSON object or as the --json view's line. Never waits.
    virtual void publish(const nlohmann::json& event) = 0;
    virtual void publish_line(const std::string& line) = 0;

    // "http://127.0.0.1:8470/"
    virtual std::string url() const = 0;
    virtual uint16_t port() const = 0;
    virtual ServeFigures figures() const = 0;

    // The events published so far to every client (for at most a second),
    // the page told the session ended, and the server stopped. The
    // destructor does it too.
    virtual void finish() = 0;
};
