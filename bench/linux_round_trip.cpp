// Round trip through the Linux driver backend over a pseudo-terminal: the
// shape of one block of a flashing run (68 bytes out, one answer byte back),
// and the CPU time that a read waiting out its time-out burns.
//
// A pty has no USB latency, so the figures are the backend's own cost plus
// the kernel's tty layer: what the backend adds to every block on a real
// adapter.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/ftdi_driver.h"
#include "tests/platform/fake_ftdi_tree.h"

namespace {

// Both sides use this size: main writes this many bytes per trip and unit_loop answers once per
// this many, so a differing value on either side would leave a read without its answer or with one
// too many.
constexpr uint32_t PACKET_SIZE = 68;
constexpr int ROUND_TRIPS = 2000;
// These first trips run like the rest, but their times are not kept, so start-up effects stay out
// of the percentiles.
constexpr int WARM_UP = 50;

using clock_type = std::chrono::steady_clock;

// With RUSAGE_THREAD the sum covers the calling thread alone, so the time used by the unit thread
// stays out of the figures.
double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The unit: answers one byte for every 68 bytes it has received.
void unit_loop(int master, const std::atomic<bool>& stop) {
    // Carries bytes over between reads, because the tty may split or join packets: reads of 40 and
    // 28 bytes give one answer, after the second.
    uint32_t pending = 0;
    uint8_t buffer[512];
    while (!stop.load()) {
        pollfd p{master, POLLIN, 0};
        // The 50 ms limit bounds how long a set stop flag can go unnoticed, and so how long a join
        // waits.
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return;
        pending += static_cast<uint32_t>(n);
        while (pending >= PACKET_SIZE) {
            pending -= PACKET_SIZE;
            const uint8_t answer = 0x06;
            if (write(master, &answer, 1) != 1) return;
        }
    }
}

double percentile(const std::vector<double>& sorted, double p) {
    // Rounds to the nearest rank. With 2000 values, 0.99 gives 1979.01 + 0.5, cut to index 1979.
    // The vector must be in ascending order and not empty.
    const size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

int fail(const char* step, FT_STATUS status) {
    std::fprintf(stderr, "%s failed with status %u\n", step, status);
    return 1;
}

}  // namespace

int main() {
    fake_ftdi_tree tree;
    fake_ftdi_tree::port_config config;
    config.number = 0;
    tree.add_port(config);

    FT_HANDLE h = nullptr;
    if (FT_STATUS s = FT_Open(0, &h)) return fail("FT_Open", s);
    // FT_OK is zero, so the ORed statuses equal it only if each call succeeded. After several
    // failures the printed number may mix their codes.
    FT_STATUS setup = FT_SetBaudRate(h, 250000);
    setup |= FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    setup |= FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0);
    // The 1000 ms read time-out is also the length of the unanswered read measured further down.
    setup |= FT_SetTimeouts(h, 1000, 100);
    setup |= FT_SetLatencyTimer(h, 2);
    setup |= FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX);
    if (setup != FT_OK) return fail("configuration", setup);

    std::atomic<bool> stop{false};
    // A thread copies its arguments and an atomic cannot be copied, hence std::cref. The flag must
    // outlive the thread.
    std::thread unit(unit_loop, tree.master(0), std::cref(stop));

    uint8_t packet[PACKET_SIZE];
    for (uint32_t i = 0; i < PACKET_SIZE; ++i) packet[i] = static_cast<uint8_t>(i * 13);
    std::vector<double> micros;
    micros.reserve(ROUND_TRIPS);
    const double cpu_before_trips = cpu_seconds(RUSAGE_THREAD);
    for (int i = 0; i < WARM_UP + ROUND_TRIPS; ++i) {
        const auto start = clock_type::now();
        uint32_t written = 0, got = 0;
        uint8_t answer = 0;
        if (FT_STATUS s = FT_Write(h, packet, PACKET_SIZE, &written); s != FT_OK || written != PACKET_SIZE) {
            stop = true;
            // Destroying a std::thread that is still joinable ends the process, so each early
            // return from here on joins first.
            unit.join();
            return fail("FT_Write", s);
        }
        if (FT_STATUS s = FT_Read(h, &answer, 1, &got); s != FT_OK || got != 1) {
            stop = true;
            unit.join();
            return fail("FT_Read", s);
        }
        const auto end = clock_type::now();
        if (i >= WARM_UP) micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    const double cpu_trips = cpu_seconds(RUSAGE_THREAD) - cpu_before_trips;

    // A read that nobody answers: it must sleep in the kernel, not spin.
    uint8_t nothing = 0;
    // Each trip sent one whole packet and took its answer, so the unit holds no bytes that could
    // trigger another.
    uint32_t got = 0;
    const double cpu_before_wait = cpu_seconds(RUSAGE_THREAD);
    const auto wait_start = clock_type::now();
    const FT_STATUS wait_status = FT_Read(h, &nothing, 1, &got);
    const double wait_ms = std::chrono::duration<double, std::milli>(clock_type::now() - wait_start).count();
    const double cpu_wait_ms = (cpu_seconds(RUSAGE_THREAD) - cpu_before_wait) * 1000.0;

    stop = true;
    // The thread uses a descriptor obtained from tree, so it must finish before tree is destroyed.
    unit.join();
    FT_Close(h);

    // percentile relies on this order, as do front and back for the fastest and slowest trip.
    std::sort(micros.begin(), micros.end());
    std::printf("Linux driver backend over a pseudo-terminal (%d round trips of %u bytes + 1 answer byte)\n",
                ROUND_TRIPS, PACKET_SIZE);
    std::printf("  %-40s %12s\n", "measure", "value");
    std::printf("  %-40s %9.1f us\n", "round trip, median", percentile(micros, 0.50));
    std::printf("  %-40s %9.1f us\n", "round trip, 99th percentile", percentile(micros, 0.99));
    std::printf("  %-40s %9.1f us\n", "round trip, fastest", micros.front());
    std::printf("  %-40s %9.1f us\n", "round trip, slowest", micros.back());
    // The CPU reading spans the warm-up too, so the divisor is 2050 trips, not 2000.
    std::printf("  %-40s %9.1f us\n", "CPU per round trip (calling thread)", cpu_trips * 1e6 / (WARM_UP + ROUND_TRIPS));
    std::printf("  %-40s %9.1f ms  (status %u, %u bytes)\n", "read waiting out 1000 ms: wall", wait_ms, wait_status,
                got);
    std::printf("  %-40s %9.3f ms\n", "read waiting out 1000 ms: CPU (user+sys)", cpu_wait_ms);
    return 0;
}
