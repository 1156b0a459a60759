// A plain HTTP client for the server's tests: raw request text in, the
// answer's bytes out, with a time limit; and a reader of an event stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct ProbeAnswer {
    bool ok = false;   // connected and read to the end (or the limit)
    int status = 0;    // the status code, 0 when none was read
    std::string head;  // status line and headers
    std::string body;
    bool has_header(const std::string& line) const;  // "X-Content-Type-Options: nosniff"
};

// Sends `request` as it is to 127.0.0.1:port and reads until the server
// closes or `wait_ms` pass.
ProbeAnswer probe(uint16_t port, const std::string& request, unsigned wait_ms = 5000);

// "GET /path HTTP/1.1" with Host and Connection: close, and any extra header lines.
std::string get_request(const std::string& path, const std::string& extra = "");
std::string post_request(const std::string& path, const std::string& body, const std::string& extra = "");

// An open /api/events stream.
class EventStream {
public:
    EventStream(uint16_t port, const std::string& last_event_id = "", int receive_buffer = 0);
    ~EventStream();
    // The next event's "id" and "data", within `wait_ms`; false at the end or the limit.
    bool next(std::string* id, std::string* data, unsigned wait_ms = 5000);
    const std::string& head() const;
    // True once the server has closed the stream (within `wait_ms`).
    bool closed_by_server(unsigned wait_ms);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
