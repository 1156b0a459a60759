// The station's server on Boost.Beast (HTTP over Boost.Asio): one thread of
// its own runs every connection; nothing here ever waits for a client.
#include "web/station_server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "web/event_ring.h"
#include "web/page_assets.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

// Texts from the command line or an adapter need not be UTF-8: bytes that
// are not become U+FFFD, as in the --json view.
std::string line_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

const char CONTENT_SECURITY_POLICY[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The headers every response carries.
template <typename Message>
void secure(Message& message) {
    message.set("Content-Security-Policy", CONTENT_SECURITY_POLICY);
    message.set("X-Content-Type-Options", "nosniff");
    message.set("X-Frame-Options", "DENY");
    message.set("Referrer-Policy", "no-referrer");
    message.set("Cross-Origin-Resource-Policy", "same-origin");
    message.set(http::field::cache_control, "no-store");
}

using Response = http::response<http::string_body>;

Response answer(http::status status, const char* type, std::string body, bool keep_alive) {
    Response response{status, 11};
    secure(response);
    response.set(http::field::content_type, type);
    response.keep_alive(keep_alive);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

Response answer_json(http::status status, const json& body, bool keep_alive) {
    return answer(status, "application/json", line_of(body) + "\n", keep_alive);
}

Response failure(http::status status, const std::string& why, bool keep_alive) {
    json body = json::object();
    body["error"] = why;
    return answer_json(status, body, keep_alive);
}

class Server;

// A client of /api/events: its backlog of event text, written one piece at
// a time; past its limit, or a write that is not taken in time, it is dropped.
class EventClient : public std::enable_shared_from_this<EventClient> {
public:
    EventClient(beast::tcp_stream stream, Server& server) : stream_(std::move(stream)), server_(server) {}

    void begin(const std::vector<std::shared_ptr<const HeldEvent>>& held);
    void send(std::shared_ptr<const std::string> text);
    void close();
    bool closed() const { return closed_; }
    size_t queued() const { return queued_; }

private:
    void write_next();

    beast::tcp_stream stream_;
    Server& server_;
    std::deque<std::shared_ptr<const std::string>> backlog_;
    size_t queued_ = 0;
    bool writing_ = false;
    bool closed_ = false;
};

class Connection;

class Server : public StationServer {
public:
    Server(const ServeSettings& settings, ServeControls controls)
        : settings_(settings),
          controls_(std::move(controls)),
          view_(settings.mode, !settings.token.empty() && (controls_.cycle || controls_.stop), settings.slots),
          ring_(ServeLimits::HELD_EVENTS, new_event_epoch()),
          acceptor_(io_),
          keepalive_(io_) {}

    ~Server() override { finish(); }

    bool listen(std::string* error) {
        beast::error_code ec;
        const asio::ip::address address = asio::ip::make_address(settings_.host, ec);
        if (ec) {
            *error = "'" + settings_.host + "' is not a numeric address to listen on";
            return false;
        }
        if (!address.is_loopback() && settings_.token.empty()) {
            *error = "the server would listen on " + settings_.host +
                     ", beyond this computer, without a token: give '--serve-token-file=FILE', or listen on "
                     "127.0.0.1";
            return false;
        }
        const tcp::endpoint endpoint(address, settings_.port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            *error = "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) + ": " + ec.message();
            return false;
        }
        port_ = acceptor_.local_endpoint().port();
        const bool v6 = address.is_v6();
        url_ = "http://" + (v6 ? "[" + settings_.host + "]" : settings_.host) + ":" + std::to_string(port_) + "/";
        accept();
        tick();
        thread_ = std::thread([this] { io_.run(); });
        return true;
    }

    void publish(const json& event) override { enqueue(Pending{event, {}}); }
    void publish_line(const std::string& line) override { enqueue(Pending{json(nullptr), line}); }

    std::string url() const override { return url_; }
    uint16_t port() const override { return port_; }

    ServeFigures figures() const override {
        const std::lock_guard<std::mutex> held(figures_lock_);
        return figures_;
    }

    void finish() override {
        if (!thread_.joinable()) return;
        asio::post(io_, [this] {
            take_pending();
            view_.end();
            finishing_ = true;
            finish_by_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            beast::error_code ignored;
            acceptor_.close(ignored);
            tick();
        });
        thread_.join();
    }

    // ---- on the server's thread -------------------------------------------------

    const ServeSettings& settings() const { return settings_; }
    ServeControls& controls() { return controls_; }
    StationView& view() { return view_; }
    EventRing& ring() { return ring_; }
    bool finishing() const { return finishing_; }

    void add_event_client(const std::shared_ptr<EventClient>& client) { event_clients_.push_back(client); }
    void connection_opened() { ++connections_; }
    void connection_closed() { --connections_; }
    void client_dropped() { ++dropped_; }

private:
    struct Pending {
        json event;        // null: `line` holds it
        std::string line;  // the event's text
    };

    void enqueue(Pending pending) {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> held(pending_lock_);
            if (pending_.size() >= ServeLimits::MAX_PENDING_EVENTS) {
                ++lost_;
                return;
            }
            wake = pending_.empty();
            pending_.push_back(std::move(pending));
        }
        if (wake) asio::post(io_, [this] { take_pending(); });
    }

    void take_pending() {
        std::deque<Pending> taken;
        {
            const std::lock_guard<std::mutex> held(pending_lock_);
            taken.swap(pending_);
        }
        for (Pending& pending : taken) {
            if (pending.event.is_null()) {
                pending.event = json::parse(pending.line, nullptr, false);
                if (!pending.event.is_object()) continue;
            } else {
                if (!pending.event.is_object()) continue;
                pending.line = line_of(pending.event);
            }
            const std::shared_ptr<const HeldEvent> held = ring_.add(std::move(pending.line));
            view_.take(pending.event, held->id);
            ++events_;
            auto text = std::make_shared<const std::string>("id: " + held->id + "\ndata: " + held->line + "\n\n");
            for (const auto& client : event_clients_) client->send(text);
        }
        tidy();
    }

    void tidy() {
        size_t queued = 0;
        for (auto it = event_clients_.begin(); it != event_clients_.end();) {
            if ((*it)->closed()) {
                it = event_clients_.erase(it);
            } else {
                queued += (*it)->queued();
                ++it;
            }
        }
        const std::lock_guard<std::mutex> held(figures_lock_);
        figures_.clients = connections_;
        figures_.event_clients = event_clients_.size();
        figures_.dropped = dropped_;
        figures_.events = events_;
        figures_.queued_bytes = queued;
        figures_.held_bytes = ring_.bytes();
        const std::lock_guard<std::mutex> pending(pending_lock_);
        figures_.lost = lost_;
    }

    void accept();

    // Every 100 ms: the figures, a comment to idle event clients now and then,
    // and the end once finishing.
    void tick() {
        tidy();
        const auto now = std::chrono::steady_clock::now();
        if (now - last_keepalive_ >= std::chrono::seconds(ServeLimits::KEEPALIVE_SECONDS)) {
            last_keepalive_ = now;
            auto comment = std::make_shared<const std::string>(":\n\n");
            for (const auto& client : event_clients_) client->send(comment);
        }
        if (finishing_) {
            bool idle = true;
            for (const auto& client : event_clients_) idle = idle && client->queued() == 0;
            if (idle || now >= finish_by_) {
                for (const auto& client : event_clients_) client->close();
                io_.stop();
                return;
            }
        }
        keepalive_.expires_after(std::chrono::milliseconds(finishing_ ? 20 : 100));
        keepalive_.async_wait([this](beast::error_code ec) {
            if (!ec) tick();
        });
    }

    ServeSettings settings_;
    ServeControls controls_;
    StationView view_;
    EventRing ring_;
    asio::io_context io_{1};
    tcp::acceptor acceptor_;
    asio::steady_timer keepalive_;
    std::chrono::steady_clock::time_point last_keepalive_ = std::chrono::steady_clock::now();
    std::thread thread_;
    std::string url_;
    uint16_t port_ = 0;

    std::list<std::shared_ptr<EventClient>> event_clients_;
    size_t connections_ = 0;
    uint64_t dropped_ = 0;
    uint64_t events_ = 0;
    bool finishing_ = false;
    std::chrono::steady_clock::time_point finish_by_;

    std::mutex pending_lock_;
    std::deque<Pending> pending_;
    uint64_t lost_ = 0;

    mutable std::mutex figures_lock_;
    ServeFigures figures_;
};

// ---- an event client -----------------------------------------------------------------

void EventClient::begin(const std::vector<std::shared_ptr<const HeldEvent>>& held) {
    server_.connection_opened();
    http::response<http::empty_body> head{http::status::ok, 11};
    secure(head);
    head.set(http::field::content_type, "text/event-stream");
    head.keep_alive(false);
    std::ostringstream text;
    text << head.base();
    auto start = std::make_shared<std::string>(text.str());
    // How long the page waits before it tries again after a lost connection.
    *start += "retry: 2000\n\n";
    send(std::move(start));
    for (const auto& event : held) {
        send(std::make_shared<const std::string>("id: " + event->id + "\ndata: " + event->line + "\n\n"));
    }
}

void EventClient::send(std::shared_ptr<const std::string> text) {
    if (closed_) return;
    if (queued_ + text->size() > ServeLimits::MAX_CLIENT_QUEUE_BYTES) {
        server_.client_dropped();
        close();
        return;
    }
    queued_ += text->size();
    backlog_.push_back(std::move(text));
    if (!writing_) write_next();
}

void EventClient::write_next() {
    if (closed_ || backlog_.empty()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    stream_.expires_after(std::chrono::seconds(ServeLimits::WRITE_SECONDS));
    const std::shared_ptr<const std::string> text = backlog_.front();
    asio::async_write(stream_, asio::buffer(*text), [self = shared_from_this(), text](beast::error_code ec, size_t) {
        if (self->closed_) return;
        if (ec) {
            if (ec == beast::error::timeout) self->server_.client_dropped();
            self->close();
            return;
        }
        self->queued_ -= text->size();
        self->backlog_.pop_front();
        self->write_next();
    });
}

void EventClient::close() {
    if (closed_) return;
    closed_ = true;
    backlog_.clear();
    queued_ = 0;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    server_.connection_closed();
}

// ---- a connection: requests and their answers -------------------------------------

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {
        server_.connection_opened();
    }
    ~Connection() { server_.connection_closed(); }

    void read() {
        parser_.emplace();
        parser_->header_limit(ServeLimits::MAX_HEADER_BYTES);
        parser_->body_limit(ServeLimits::MAX_BODY_BYTES);
        stream_.expires_after(std::chrono::seconds(ServeLimits::IDLE_SECONDS));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

private:
    void on_read(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            server_.finishing()) {
            return close();
        }
        if (ec == http::error::body_limit)
            return reply(failure(http::status::payload_too_large, "body too long", false));
        if (ec == http::error::header_limit) {
            return reply(
                failure(http::status::request_header_fields_too_large, "request line or headers too long", false));
        }
        if (ec) return reply(failure(http::status::bad_request, "malformed request", false));
        handle(parser_->release());
    }

    void handle(http::request<http::string_body> request) {
        const bool keep = request.keep_alive();
        std::string path(request.target());
        const size_t query = path.find('?');
        if (query != std::string::npos) path.resize(query);
        const http::verb method = request.method();
        const bool get = method == http::verb::get;

        struct Route {
            const char* path;
            bool post;
        };
        static constexpr Route ROUTES[] = {{"/", false},          {"/station.css", false}, {"/station.js", false},
                                           {"/api/state", false}, {"/api/events", false},  {"/api/records", false},
                                           {"/api/cycle", true},  {"/api/stop", true}};
        const Route* route = nullptr;
        for (const Route& candidate : ROUTES) {
            if (path == candidate.path) route = &candidate;
        }
        if (route == nullptr) return reply(failure(http::status::not_found, "no such route", keep));
        if (route->post ? method != http::verb::post : !get) {
            Response refused = failure(http::status::method_not_allowed, "method not allowed here", keep);
            refused.set(http::field::allow, route->post ? "POST" : "GET");
            return reply(std::move(refused));
        }
        if (path == "/") return reply(answer(http::status::ok, "text/html; charset=utf-8", PAGE_HTML, keep));
        if (path == "/station.css") return reply(answer(http::status::ok, "text/css; charset=utf-8", PAGE_CSS, keep));
        if (path == "/station.js") {
            return reply(answer(http::status::ok, "text/javascript; charset=utf-8", PAGE_JS, keep));
        }
        if (path == "/api/state") return reply(answer_json(http::status::ok, server_.view().state(), keep));
        if (path == "/api/records") return reply(answer_json(http::status::ok, server_.view().records(), keep));
        if (path == "/api/events") return events(request);
        return control(path, request, keep);
    }

    void events(const http::request<http::string_body>& request) {
        const std::string last(request["Last-Event-ID"]);
        auto client = std::make_shared<EventClient>(std::move(stream_), server_);
        server_.add_event_client(client);
        client->begin(server_.ring().after(last));
    }

    void control(const std::string& path, const http::request<http::string_body>& request, bool keep) {
        const std::string& token = server_.settings().token;
        ServeControls& controls = server_.controls();
        const bool offered =
            path == "/api/cycle" ? static_cast<bool>(controls.cycle) : static_cast<bool>(controls.stop);
        if (token.empty() || !offered) {
            return reply(failure(http::status::forbidden,
                                 token.empty() ? "starting and stopping are off: the station was started without "
                                                 "'--serve-token-file'"
                                               : "this run is read-only",
                                 keep));
        }
        if (!bearer_matches(std::string(request[http::field::authorization]), token)) {
            Response refused =
                failure(http::status::unauthorized, "a valid 'Authorization: Bearer TOKEN' is needed", keep);
            refused.set(http::field::www_authenticate, "Bearer");
            return reply(std::move(refused));
        }
        std::string serial;
        if (!request.body().empty()) {
            const json body = json::parse(request.body(), nullptr, false);
            const bool object = body.is_object();
            const auto found = object ? body.find("board_serial") : body.end();
            if (!object || (found != body.end() && !found->is_string() && !found->is_null())) {
                return reply(failure(http::status::bad_request,
                                     "the body must be a JSON object, "
                                     "optionally with \"board_serial\" as text",
                                     keep));
            }
            if (found != body.end() && found->is_string()) serial = found->get<std::string>();
        }
        const std::string why = path == "/api/cycle" ? controls.cycle(serial) : controls.stop();
        if (!why.empty()) return reply(failure(http::status::conflict, why, keep));
        json accepted = json::object();
        accepted["accepted"] = true;
        return reply(answer_json(http::status::accepted, accepted, keep));
    }

    void reply(Response response) {
        auto held = std::make_shared<Response>(std::move(response));
        stream_.expires_after(std::chrono::seconds(ServeLimits::WRITE_SECONDS));
        http::async_write(stream_, *held, [self = shared_from_this(), held](beast::error_code ec, size_t) {
            if (ec || !held->keep_alive()) return self->close();
            self->read();
        });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    Server& server_;
    beast::flat_buffer buffer_{ServeLimits::MAX_HEADER_BYTES + ServeLimits::MAX_BODY_BYTES};
    std::optional<http::request_parser<http::string_body>> parser_;
};

void Server::accept() {
    acceptor_.async_accept(io_, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || finishing_) return;
        if (!ec) {
            if (connections_ >= ServeLimits::MAX_CLIENTS) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<Connection>(std::move(socket), *this)->read();
            }
        }
        accept();
    });
}

}  // namespace

std::unique_ptr<StationServer> StationServer::start(const ServeSettings& settings, ServeControls controls,
                                                    std::string* error) {
    auto server = std::make_unique<Server>(settings, std::move(controls));
    if (!server->listen(error)) return nullptr;
    return server;
}
