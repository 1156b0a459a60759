// The tests' HTTP client, on Boost.Asio's blocking sockets with a deadline.
#include "tests/support/http_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <thread>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Reads what is there into `into` until `done` says so, the peer closes,
// or `wait_ms` pass; false when the time ran out.
template <typename Done>
bool read_some_until(tcp::socket& socket, std::string& into, unsigned wait_ms, Done done) {
    // One deadline is fixed before the first read, on the steady clock, so a change of the system
    // time can't move it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // Without this mode read_some would block until bytes came and the deadline would never be
    // looked at. The socket stays non-blocking after the return.
    socket.non_blocking(true);
    char buffer[4096];
    while (!done()) {
        boost::system::error_code ec;
        const size_t got = socket.read_some(asio::buffer(buffer), ec);
        if (got > 0) {
            into.append(buffer, got);
            continue;
        }
        // Nothing has arrived yet but the connection is still open. The short sleep keeps the wait
        // from spinning.
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // A close also returns true, so a caller that has to tell it from new data compares the
        // size of `into` before and after.
        return true;  // closed (or reset)
    }
    return true;
}

}  // namespace

bool ProbeAnswer::has_header(const std::string& line) const {
    // The line ends on both sides make this a match of one whole header line, case included. The
    // status line can't match, since nothing stands before it.
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

ProbeAnswer probe(uint16_t port, const std::string& request, unsigned wait_ms) {
    ProbeAnswer answer;
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    // A refused connection gives the default answer: ok false, status 0, empty texts.
    if (ec) return answer;
    asio::write(socket, asio::buffer(request), ec);
    std::string all;
    bool closed = false;
    // `closed` stays false, so only the server's close or the deadline ends the read. A request
    // without "Connection: close" may therefore use up all of `wait_ms` and give ok false, though
    // what arrived is still parsed below.
    answer.ok = read_some_until(socket, all, wait_ms, [&] { return closed; });
    const size_t split = all.find("\r\n\r\n");
    // The head keeps its last line end, which has_header needs to find the last header. In
    // "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" the split is at 21, the head is the first 23 characters
    // and the body starts at 25.
    answer.head = all.substr(0, split == std::string::npos ? all.size() : split + 2);
    if (split != std::string::npos) answer.body = all.substr(split + 4);
    if (all.compare(0, 9, "HTTP/1.1 ") == 0 && all.size() >= 12) answer.status = std::stoi(all.substr(9, 3));
    return answer;
}

std::string get_request(const std::string& path, const std::string& extra) {
    // Each line in `extra` must bring its own "\r\n", because the blank line that ends the headers
    // follows it directly.
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n";
}

std::string post_request(const std::string& path, const std::string& body, const std::string& extra) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

struct EventStream::Impl {
    asio::io_context io;
    // Declared after `io`, which it is built on, and so destroyed before it.
    tcp::socket socket{io};
    // Bytes received but not yet handed out by next().
    std::string pending;
    std::string head;
    bool ended = false;
};

EventStream::EventStream(uint16_t port, const std::string& last_event_id, int receive_buffer)
    : impl_(std::make_unique<Impl>()) {
    boost::system::error_code ec;
    impl_->socket.open(tcp::v4(), ec);
    // The size has to be set between open and connect, because TCP settles its window scaling
    // while connecting.
    if (receive_buffer > 0) impl_->socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
    impl_->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) {
        impl_->ended = true;
        return;
    }
    const std::string extra = last_event_id.empty() ? "" : "Last-Event-ID: " + last_event_id + "\r\n";
    asio::write(impl_->socket, asio::buffer(get_request("/api/events", extra)), ec);
    if (receive_buffer > 0) return;  // a client that never reads
    // This read may already bring the first events along. They stay in `pending` for next().
    read_some_until(impl_->socket, impl_->pending, 5000,
                    [&] { return impl_->pending.find("\r\n\r\n") != std::string::npos; });
    const size_t split = impl_->pending.find("\r\n\r\n");
    if (split == std::string::npos) {
        impl_->ended = true;
        return;
    }
    impl_->head = impl_->pending.substr(0, split + 2);
    impl_->pending.erase(0, split + 4);
}

EventStream::~EventStream() = default;

const std::string& EventStream::head() const { return impl_->head; }

bool EventStream::next(std::string* id, std::string* data, unsigned wait_ms) {
    for (;;) {
        size_t end = impl_->pending.find("\n\n");
        while (end == std::string::npos && !impl_->ended) {
            const size_t before = impl_->pending.size();
            // On a time-out a half-received block stays in `pending`, and the next call goes on
            // from there.
            if (!read_some_until(impl_->socket, impl_->pending, wait_ms,
                                 [&] { return impl_->pending.size() > before; })) {
                return false;
            }
            // A read that returns true without new bytes means the server has closed.
            if (impl_->pending.size() == before) impl_->ended = true;
            end = impl_->pending.find("\n\n");
        }
        if (end == std::string::npos) return false;
        // The block keeps one line end, so each line in it has one and `line_end` is always found.
        // For "id: 7\ndata: x\n\n" the end is at 13, the block has 14 characters and 15 are
        // erased.
        const std::string block = impl_->pending.substr(0, end + 1);
        impl_->pending.erase(0, end + 2);
        std::string got_id;
        std::string got_data;
        size_t at = 0;
        while (at < block.size()) {
            const size_t line_end = block.find('\n', at);
            const std::string line = block.substr(at, line_end - at);
            at = line_end + 1;
            if (line.rfind("id: ", 0) == 0) got_id = line.substr(4);
            if (line.rfind("data: ", 0) == 0) got_data = line.substr(6);
        }
        if (got_data.empty()) continue;  // a comment or the retry time
        *id = got_id;
        *data = got_data;
        return true;
    }
}

bool EventStream::closed_by_server(unsigned wait_ms) {
    std::string rest;
    bool closed = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!closed && std::chrono::steady_clock::now() < until) {
        const size_t before = rest.size();
        // False means 50 ms went by with the connection still open. Bytes that do arrive go to
        // `rest` and are lost to next().
        if (!read_some_until(impl_->socket, rest, 50, [&] { return rest.size() > before; })) continue;
        closed = rest.size() == before;
    }
    return closed;
}
