// The station's page under load: tarvo-flash-sim runs a station of sixteen
// simulated slots (real clock) with --serve, its cycles started over HTTP,
// first with no client but the bench's own watcher, then with 50 clients on
// /api/events and one reading /api/state ten times a second. The table
// shows the median wall time of a cycle (from POST /api/cycle to the
// session event that ends it) and the station's peak resident memory, each
// beside its limit: a cycle within 1.1 x the cycle without clients, and the
// memory within the server's bound over the station without clients (every
// client's backlog full, 128 x 256 KiB, and the events held). Figures to
// read on a shared machine, not a gate.
//
// Usage: bench_web_load [CYCLES]   (default 3 of each)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_child.h"

extern char** environ;

namespace {

constexpr int SLOTS = 16;
constexpr int EVENT_CLIENTS = 50;
constexpr double WALL_LIMIT = 1.1;
// The server's own bound: every client's backlog full, and the events held.
constexpr long MEMORY_BOUND_KB = 128 * 256 + 4 * 1024;
const char TOKEN[] = "bench-web-load-token-0123456789";

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request on a connection of its own; the whole answer.
std::string request(uint16_t port, const std::string& text) {
    const int fd = connect_to(port);
    if (fd < 0) return "";
    (void)!write(fd, text.data(), text.size());
    std::string answer;
    char buffer[8192];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(got));
    close(fd);
    return answer;
}

std::string post(const std::string& path) {
    return "POST " + path + " HTTP/1.1\r\nHost: b\r\nConnection: close\r\nAuthorization: Bearer " + TOKEN +
           "\r\nContent-Length: 0\r\n\r\n";
}

uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

long status_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
    }
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Load {
    double cycle_ms = 0;  // median
    long peak_kb = 0;     // the station's VmHWM
    uint64_t event_bytes = 0;
    uint64_t state_reads = 0;
    bool ok = false;
};

Load run_station(const std::string& folder, int cycles, bool clients) {
    Load load;
    const uint16_t port = free_port();
    const std::string programme = bench_own_folder() + "/tarvo-flash-sim";
    const std::vector<std::string> args = {programme, "--station", "--slots=" + folder + "/bench.slots",
                                           "--serve=127.0.0.1:" + std::to_string(port),
                                           "--serve-token-file=" + folder + "/bench.token"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("TARVO_SIM_SCENARIO", "adapters=16,units=each", 1);
    unsetenv("TARVO_SIM_TRANSCRIPT");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, programme.c_str(), &files, nullptr, argv.data(), environ) != 0) return load;
    posix_spawn_file_actions_destroy(&files);

    // The watcher: one event stream, whose session events end the cycles.
    int watcher = -1;
    for (int k = 0; k < 200 && watcher < 0; ++k) {
        watcher = connect_to(port);
        if (watcher < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (watcher < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return load;
    }
    const std::string events = "GET /api/events HTTP/1.1\r\nHost: b\r\n\r\n";
    (void)!write(watcher, events.data(), events.size());

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> event_bytes{0};
    std::atomic<uint64_t> state_reads{0};
    std::vector<std::thread> threads;
    if (clients) {
        threads.emplace_back([&] {
            std::vector<pollfd> fds;
            for (int k = 0; k < EVENT_CLIENTS; ++k) {
                const int fd = connect_to(port);
                if (fd < 0) continue;
                (void)!write(fd, events.data(), events.size());
                fds.push_back(pollfd{fd, POLLIN, 0});
            }
            char buffer[16384];
            while (!stop) {
                if (poll(fds.data(), fds.size(), 100) <= 0) continue;
                for (pollfd& p : fds) {
                    if ((p.revents & POLLIN) == 0) continue;
                    const ssize_t got = read(p.fd, buffer, sizeof buffer);
                    if (got > 0) event_bytes += static_cast<uint64_t>(got);
                }
            }
            for (pollfd& p : fds) close(p.fd);
        });
        threads.emplace_back([&] {
            while (!stop) {
                const auto next = Clock::now() + std::chrono::milliseconds(100);
                if (request(port, "GET /api/state HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n").size() > 0) {
                    ++state_reads;
                }
                std::this_thread::sleep_until(next);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    std::vector<double> walls;
    std::string pending;
    bool ok = true;
    for (int cycle = 1; cycle <= cycles && ok; ++cycle) {
        const auto start = Clock::now();
        ok = request(port, post("/api/cycle")).find(" 202 ") != std::string::npos;
        const std::string done = "\"cycles\":" + std::to_string(cycle) + ",";
        char buffer[16384];
        while (ok && pending.find(done) == std::string::npos) {
            const ssize_t got = read(watcher, buffer, sizeof buffer);
            if (got <= 0) ok = false;
            if (got > 0) pending.append(buffer, static_cast<size_t>(got));
        }
        // Only the session events count here, and the last one holds the count.
        const size_t at = pending.rfind("\"event\":\"session\"");
        pending.erase(0, at == std::string::npos ? pending.size() : at);
        walls.push_back(ms_since(start));
    }
    load.peak_kb = status_kb(pid, "VmHWM:");
    stop = true;
    for (std::thread& t : threads) t.join();
    (void)request(port, post("/api/stop"));
    close(watcher);
    int status = 0;
    waitpid(pid, &status, 0);
    // 1: a unit failed (on a machine busy with other work, a simulated unit
    // on the real clock may miss its bootloader's time); the cycle counts.
    load.ok = ok && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    load.cycle_ms = median(walls);
    load.event_bytes = event_bytes;
    load.state_reads = state_reads;
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    char folder_template[] = "/tmp/tarvo-web-load-XXXXXX";
    const char* folder = mkdtemp(folder_template);
    if (folder == nullptr) return 1;
    {
        std::ofstream slots(std::string(folder) + "/bench.slots");
        for (int k = 1; k <= SLOTS; ++k) slots << "slot " << k << "  1-1." << k << "\n";
        std::ofstream token(std::string(folder) + "/bench.token");
        token << TOKEN << "\n";
    }
    std::printf("Station of %d simulated slots (real clock), %d cycles each, cycles started over HTTP\n", SLOTS,
                cycles);
    const Load quiet = run_station(folder, cycles, false);
    const Load loaded = run_station(folder, cycles, true);
    std::printf("%-44s %12s %14s\n", "", "cycle (ms)", "peak RSS (KiB)");
    std::printf("%-44s %12.0f %14ld\n", "no clients (the bench's watcher only)", quiet.cycle_ms, quiet.peak_kb);
    std::printf("%-44s %12.0f %14ld\n", "50 on /api/events, /api/state 10 x/s", loaded.cycle_ms, loaded.peak_kb);
    const double ratio = quiet.cycle_ms > 0 ? loaded.cycle_ms / quiet.cycle_ms : 0;
    const long grown = loaded.peak_kb - quiet.peak_kb;
    std::printf("cycle with clients: %.3f x without (limit %.1f x)%s\n", ratio, WALL_LIMIT,
                ratio <= WALL_LIMIT ? "" : "  OVER THE LIMIT");
    std::printf("memory with clients: %+ld KiB over without (bound %ld KiB)%s\n", grown, MEMORY_BOUND_KB,
                grown <= MEMORY_BOUND_KB ? "" : "  OVER THE BOUND");
    std::printf("served: %.1f MiB of events to the 50 clients, %llu reads of /api/state\n",
                static_cast<double>(loaded.event_bytes) / (1024.0 * 1024.0),
                static_cast<unsigned long long>(loaded.state_reads));
    std::string remove = std::string("rm -rf '") + folder + "'";
    (void)!std::system(remove.c_str());
    if (!quiet.ok || !loaded.ok) {
        std::printf("a station session did not end as it should\n");
        return 1;
    }
    return 0;
}
