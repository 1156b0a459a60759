// The OS services on the real clock (tarvo_os): how the tick counter steps
// and how long the pauses of a flashing run really last. A flashing run
// pauses 1 ms before each of its 981 blocks, so every microsecond a pause
// overshoots costs about a millisecond per run.
//
// Prints, each figure beside its floor:
//  - the tick: readings that went backwards (floor 0), the smallest step
//    seen and the cost of one reading;
//  - os_sleep_ms(1): the distribution of its length (floor 1000 us), and the
//    981 pauses of one run added up (floor 981 ms), with the CPU time they
//    used (the short wait on the clock at the end of each pause);
//  - os_sleep_until_us 1 ms ahead (the waits of the simulated adapter, which
//    sleep without waiting on the clock): how late it wakes (floor 0);
//  - on Windows, a plain Sleep(1) for comparison, and whether the system
//    offers the high-resolution waitable timer.
// Informative only: under wine the figures are wine's, not Windows'.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/os_services.h"

#if defined(_WIN32)
#include <windows.h>
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#else
#include <sys/resource.h>
#endif

namespace {

constexpr int BLOCKS = 981;

// User + system time of this process, in microseconds.
double cpu_us() {
#if defined(_WIN32)
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    const auto units = [](const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (units(kernel) + units(user)) / 10.0;  // 100 ns units
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
#endif
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

void print_distribution(const char* what, const std::vector<double>& us, double floor_us) {
    std::printf("%s (%zu samples, us; floor %.0f):\n", what, us.size(), floor_us);
    std::printf("  min %.0f | median %.0f | 90%% %.0f | 99%% %.0f | max %.0f | mean %.1f\n", percentile(us, 0),
                percentile(us, 0.5), percentile(us, 0.9), percentile(us, 0.99), percentile(us, 1.0), mean(us));
}

void tick() {
    constexpr int READS = 1000000;
    int backwards = 0;
    uint64_t smallest_step = UINT64_MAX;
    const uint64_t start = os_tick_us();
    uint64_t last = start;
    for (int i = 0; i < READS; ++i) {
        const uint64_t now = os_tick_us();
        if (now < last) ++backwards;
        if (now > last) smallest_step = std::min(smallest_step, now - last);
        last = now;
    }
    const double per_read_ns = static_cast<double>(last - start) * 1000.0 / READS;
    std::printf("Tick: %d readings, %d went backwards (floor 0); smallest step %llu us (floor 1); %.1f ns a reading\n",
                READS, backwards, static_cast<unsigned long long>(smallest_step), per_read_ns);
}

void pauses() {
    // The estimate of the wake-up delay settles within the first pauses.
    for (int i = 0; i < 200; ++i) os_sleep_ms(1);

    std::vector<double> lengths;
    lengths.reserve(BLOCKS);
    const double cpu_before = cpu_us();
    const uint64_t run_start = os_tick_us();
    for (int i = 0; i < BLOCKS; ++i) {
        const uint64_t t0 = os_tick_us();
        os_sleep_ms(1);
        lengths.push_back(static_cast<double>(os_tick_us() - t0));
    }
    const double run_ms = static_cast<double>(os_tick_us() - run_start) / 1000.0;
    const double cpu_ms = (cpu_us() - cpu_before) / 1000.0;
    print_distribution("os_sleep_ms(1), the pause before each block", lengths, 1000);
    std::printf("  %d pauses: %.1f ms (floor %d ms), ratio %.3f; CPU %.1f ms (%.1f%%)\n", BLOCKS, run_ms, BLOCKS,
                run_ms / BLOCKS, cpu_ms, 100.0 * cpu_ms / run_ms);
}

void timer_wake() {
    std::vector<double> late;
    late.reserve(500);
    for (int i = 0; i < 500; ++i) {
        const uint64_t deadline = os_tick_us() + 1000;
        os_sleep_until_us(deadline);
        late.push_back(static_cast<double>(os_tick_us() - deadline));
    }
    print_distribution("os_sleep_until_us 1 ms ahead, woken late by", late, 0);
}

#if defined(_WIN32)
void plain_sleep() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    std::printf("High-resolution waitable timer: %s\n",
                timer != nullptr ? "offered" : "refused (pauses run on timeBeginPeriod(1))");
    if (timer != nullptr) CloseHandle(timer);

    std::vector<double> lengths;
    for (int i = 0; i < 100; ++i) {
        const uint64_t t0 = os_tick_us();
        Sleep(1);
        lengths.push_back(static_cast<double>(os_tick_us() - t0));
    }
    print_distribution("Sleep(1) for comparison", lengths, 1000);
    std::printf("  %d such sleeps would take about %.0f ms (floor %d ms)\n", BLOCKS, mean(lengths) * BLOCKS / 1000.0,
                BLOCKS);
}
#endif

}  // namespace

int main() {
    tick();
    pauses();
    timer_wake();
#if defined(_WIN32)
    plain_sleep();
#endif
    return 0;
}
