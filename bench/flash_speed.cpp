// Speed of a whole flashing run against the simulated unit on the real clock,
// measured against the floor that the protocol itself sets.
//
// For each scenario the 62,784-byte image is flashed several times with
// ProgramStart; the table shows the median wall time, the floor, their ratio,
// the CPU time the process used during that run and the peak resident memory.
//
// The floor is what the run would take if every sleep ended exactly on time
// and every read returned the instant its byte became readable: the host's
// mandated pauses, the wire time of exactly the bytes exchanged, the
// adapter's latency and the unit's own delays. It is computed from the wire
// transcript of the very run it is compared with (see floor_of_run).
//
// Linked with the virtual clock instead of the real one, the same programme
// prints a ratio of exactly 1.000: that is how the floor computation is
// checked.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_child.h"
#include "firmware/firmware.h"
#include "platform/ftdi_driver.h"
#include "platform/os_services.h"
#include "programming/tprogramming.h"
#include "sim/sim_control.h"
#include "status/status_codes.h"

namespace {

constexpr uint32_t LINK_BAUD = 250000;
constexpr uint32_t LINK_READ_TIMEOUT_MS = 1000;
constexpr int32_t UNIT_ADDRESS = 5;

// Host pauses of the flashing run (bootloader entry and block loop).
constexpr uint64_t RAW_ANSWER_PAUSE_US = 20000;  // between the raw boot command and reading its answer
constexpr uint64_t BLOCK_PAUSE_US = 1000;        // before the first sending of every block

constexpr size_t RAW_COMMAND_SIZE = 7;
constexpr size_t PACKET_SIZE = 68;
constexpr uint8_t ANSWER_RESEND = 0x55;

struct Scenario {
    const char* label;
    const char* text;
    int runs;
};

const Scenario SCENARIOS[] = {
    {"1 zero latency", "wire=off,latency=off", 5},
    {"2 wire, 2 ms latency", "", 3},
    {"3 wire, 16 ms latency", "latency=16", 3},
};

// ---- Measurements of one run -------------------------------------------------

struct RunFigures {
    uint32_t status = 0;
    double wall_ms = 0;
    double floor_ms = -1;  // negative: the run did not have the expected shape
    double cpu_ms = 0;
    long peak_rss_kb = 0;
    // Per block from block 1 on: time from the earlier answer becoming
    // readable to this block's packet being written, beyond the 1 ms pause (us).
    std::vector<double> block_excess_us;
};

double cpu_ms_now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) /
           1e3;
}

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

uint64_t byte_time_us(const SimScenario& scenario) {
    if (!scenario.wire_timing) return 0;
    return (10ull * 1000000ull + LINK_BAUD - 1) / LINK_BAUD;  // 10 bit times, rounded up
}

uint64_t latency_us(const SimScenario& scenario, FT_HANDLE handle) {
    if (scenario.latency_ms == SIM_LATENCY_ADAPTER) {
        uint8_t ms = 0;
        if (FT_GetLatencyTimer(handle, &ms) != FT_OK) return 0;
        return static_cast<uint64_t>(ms) * 1000u;
    }
    return scenario.latency_ms > 0 ? static_cast<uint64_t>(scenario.latency_ms) * 1000u : 0;
}

// The floor of one run, from its transcript. The unit's reactions are timed
// from the host's writes, so the time from a write to the moment an answer
// byte becomes readable (its start on the line + its wire time + latency) is
// the same whenever the host writes. Replaying the host's side with ideal
// timing: every pause exactly as long as mandated, every read ending the
// moment its last byte is readable, host work taking no time.
//
// Expected shape (the raw boot command way): raw command, its 7-byte answer,
// the ready byte, then per packet a 68-byte write and its answer byte, then
// the verification byte. Returns -1 for any other shape.
double floor_of_run(const std::vector<SimWireEvent>& events, size_t first, uint64_t byte_us, uint64_t latency,
                    RunFigures& figures) {
    uint64_t host = 0;          // ideal host time since ProgramStart began
    uint64_t anchor_real = 0;   // real time of the last host write
    uint64_t anchor_ideal = 0;  // ...and its ideal time
    const auto ideal = [&](uint64_t real) { return anchor_ideal + (real - anchor_real); };
    const auto readable = [&](const SimWireEvent& e) { return e.time_us + e.bytes.size() * byte_us + latency; };

    enum class Expect { raw_command, raw_answer, ready, packet, answer, done } expect = Expect::raw_command;
    bool resend = false;
    size_t block = 0;          // blocks started
    uint64_t answer_real = 0;  // real time the last answer became readable
    for (size_t i = first; i < events.size(); ++i) {
        const SimWireEvent& e = events[i];
        if (e.kind == SimEventKind::purge) continue;
        if (e.kind == SimEventKind::host_bytes) {
            if (expect == Expect::raw_command && e.bytes.size() == RAW_COMMAND_SIZE) {
                anchor_real = e.time_us;
                anchor_ideal = host;
                host += RAW_ANSWER_PAUSE_US;
                expect = Expect::raw_answer;
            } else if (expect == Expect::packet && e.bytes.size() == PACKET_SIZE) {
                if (!resend) {
                    host += BLOCK_PAUSE_US;
                    // What the real run spent between the answer and this packet beyond the pause.
                    if (block > 0) {
                        figures.block_excess_us.push_back(static_cast<double>(e.time_us) -
                                                          static_cast<double>(answer_real) - BLOCK_PAUSE_US);
                    }
                    ++block;
                }
                anchor_real = e.time_us;
                anchor_ideal = host;
                expect = Expect::answer;
            } else {
                return -1;
            }
            continue;
        }
        if (e.kind != SimEventKind::unit_bytes || e.lost) return -1;
        switch (expect) {
            case Expect::raw_answer:
                if (e.bytes.size() != RAW_COMMAND_SIZE) return -1;
                host = std::max(host, ideal(readable(e)));
                expect = Expect::ready;
                break;
            case Expect::ready:
                if (e.bytes.size() != 1) return -1;
                host = std::max(host, ideal(readable(e)));
                expect = Expect::packet;
                break;
            case Expect::answer:
                if (e.bytes.size() != 1) return -1;
                host = std::max(host, ideal(readable(e)));
                answer_real = readable(e);
                resend = e.bytes[0] == ANSWER_RESEND;
                expect = Expect::packet;
                break;
            case Expect::packet:  // the verification byte after the last answer
                if (e.bytes.size() != 1) return -1;
                host = std::max(host, ideal(readable(e)));
                expect = Expect::done;
                break;
            default: return -1;
        }
    }
    if (expect != Expect::done) return -1;
    return static_cast<double>(host) / 1e3;
}

RunFigures flash_once(const SimScenario& scenario) {
    RunFigures figures;
    sim_reset(scenario);
    TProgramming engine(0);
    figures.status = engine.open(LINK_BAUD, LINK_READ_TIMEOUT_MS);
    if (figures.status != VX_OK) return figures;
    figures.status = engine.LoadData(firmware_image, firmware_image_size);
    if (figures.status != VX_OK) return figures;

    const size_t first_event = sim_transcript_events().size();
    const double cpu_before = cpu_ms_now();
    const uint64_t start = os_tick_us();
    figures.status = engine.ProgramStart(UNIT_ADDRESS);
    const uint64_t end = os_tick_us();
    figures.cpu_ms = cpu_ms_now() - cpu_before;
    figures.wall_ms = static_cast<double>(end - start) / 1e3;
    figures.peak_rss_kb = peak_rss_kb();
    if (figures.status == VX_OK) {
        figures.floor_ms = floor_of_run(sim_transcript_events(), first_event, byte_time_us(scenario),
                                        latency_us(scenario, engine.get_handle()), figures);
    }
    return figures;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

double sum(const std::vector<double>& values) {
    double total = 0;
    for (double v : values) total += v;
    return total;
}

// ---- Timer wake-up on this machine -------------------------------------------

// Overshoot of absolute 1 ms sleeps, as the real clock sleeps them.
void print_sleep_overshoot() {
    constexpr int SAMPLES = 500;
    std::vector<double> late_us;
    late_us.reserve(SAMPLES);
    for (int i = 0; i < SAMPLES; ++i) {
        const uint64_t deadline = os_tick_us() + 1000;
        os_sleep_until_us(deadline);
        late_us.push_back(static_cast<double>(os_tick_us() - deadline));
    }
    std::printf("Wake-up of a 1 ms sleep on this machine (%d sleeps, late by, us):\n", SAMPLES);
    std::printf("  min %.0f | median %.0f | 90%% %.0f | 99%% %.0f | max %.0f | mean %.1f\n", percentile(late_us, 0),
                percentile(late_us, 0.5), percentile(late_us, 0.9), percentile(late_us, 0.99), percentile(late_us, 1.0),
                sum(late_us) / SAMPLES);
    const double buckets[] = {10, 20, 50, 100, 200, 500, 1000, 1e18};
    const char* names[] = {"<10", "10-20", "20-50", "50-100", "100-200", "200-500", "500-1000", ">=1000"};
    std::printf("  histogram:");
    double low = -1e18;
    for (size_t b = 0; b < sizeof buckets / sizeof buckets[0]; ++b) {
        const long n =
            std::count_if(late_us.begin(), late_us.end(), [&](double v) { return v >= low && v < buckets[b]; });
        std::printf(" %s:%ld", names[b], n);
        low = buckets[b];
    }
    std::printf("\n\n");
}

// ---- The console programme as a whole -----------------------------------------

void print_flash_sim_memory(const std::string& dir) {
    const std::string path = dir + "/tarvo-flash-sim";
    if (access(path.c_str(), X_OK) != 0) {
        std::printf(
            "tarvo-flash-sim: not built; build it with\n"
            "  cmake --build build --target tarvo-flash-sim\n\n");
        return;
    }
    // The default scenario, no transcript.
    const BenchChildEnd run = bench_run_child(path, {"5"}, true, {"TARVO_SIM_SCENARIO", "TARVO_SIM_TRANSCRIPT"});
    if (run.exit_code != 0) {
        std::printf("tarvo-flash-sim: did not run to its end (exit status %d)\n\n", run.exit_code);
        return;
    }
    std::printf("tarvo-flash-sim 5, a whole console run (default scenario, standard input /dev/null):\n");
    std::printf("  peak resident memory %ld KB (limit 8192 KB: %s) | wall %.0f ms | CPU %.0f ms\n\n", run.peak_rss_kb,
                run.peak_rss_kb < 8192 ? "met" : "NOT MET", run.wall_ms, run.cpu_ms);
}

void print_round_trip_bench(const std::string& dir) {
    const std::string path = dir + "/bench_linux_round_trip";
    if (access(path.c_str(), X_OK) != 0) {
        std::printf(
            "Per-round-trip figures of the Linux backend: build and run\n"
            "  cmake --build build --target bench_linux_round_trip && ./build/bin/bench_linux_round_trip\n");
        return;
    }
    if (bench_run_child(path, {}, false, {"TARVO_SIM_SCENARIO", "TARVO_SIM_TRANSCRIPT"}).exit_code != 0) {
        std::printf("bench_linux_round_trip did not complete\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments: the numbers of the scenarios to run (default: all of them).
    bool wanted[std::size(SCENARIOS)] = {};
    bool any_wanted = false;
    for (int a = 1; a < argc; ++a) {
        const long n = std::strtol(argv[a], nullptr, 10);
        if (n < 1 || n > static_cast<long>(std::size(SCENARIOS))) {
            std::fprintf(stderr, "usage: %s [scenario number 1..%zu ...]\n", argv[0], std::size(SCENARIOS));
            return 2;
        }
        wanted[n - 1] = true;
        any_wanted = true;
    }

    std::printf("Flashing speed: %u-byte image (%u blocks) against the simulated unit, %s clock\n\n",
                static_cast<unsigned>(firmware_image_size), static_cast<unsigned>((firmware_image_size + 63) / 64),
                os_is_virtual_clock() ? "VIRTUAL" : "real");
    std::printf(
        "floor = entry + sum over packets sent of (pause + 68 B + F + B + L) + verification\n"
        "  B      byte time on the wire: 10 bits at 250000 baud = 40 us (0 with wire=off)\n"
        "  L      adapter latency before a received byte is readable: 2 ms as the host sets it,\n"
        "         16 ms with latency=16, 0 with latency=off\n"
        "  F      the unit's flash write before its answer (0 in these scenarios)\n"
        "  pause  1 ms before the first sending of each block (none before a resend)\n"
        "  entry  max(20 ms pause,  14 B + raw answer delay + L,  15 B + raw answer delay + ready delay + L)\n"
        "         = 15 B + 5 ms + 50 ms + L with the unit's default delays (kept, not zeroed)\n"
        "  verification  B (the byte follows the last answer on the line)\n"
        "  For 981 blocks: scenario 1: 55 + 981 x 1 = 1036 ms;\n"
        "  2: 57.6 + 981 x 5.76 + 0.04 = 5708.2 ms;  3: 71.6 + 981 x 19.76 + 0.04 = 19456.2 ms.\n"
        "  The bench replays each real run's transcript with ideal timing, so the floor covers\n"
        "  exactly the bytes that run exchanged.\n\n");

    print_sleep_overshoot();

    std::printf("%-24s | %4s | %9s | %10s | %6s | %8s | %5s | %13s\n", "scenario", "runs", "wall (ms)", "floor (ms)",
                "ratio", "CPU (ms)", "CPU %", "peak RSS (KB)");
    std::printf(
        "-------------------------+------+-----------+------------+--------+----------+-------+--------------\n");
    struct Done {
        const Scenario* scenario;
        RunFigures median;
        double fastest_ms;
        double slowest_ms;
    };
    std::vector<Done> done;
    for (size_t k = 0; k < std::size(SCENARIOS); ++k) {
        if (any_wanted && !wanted[k]) continue;
        const Scenario& s = SCENARIOS[k];
        SimScenario scenario;
        std::string error;
        if (!sim_scenario_from_text(s.text, &scenario, &error)) {
            std::printf("%-24s | scenario text not understood: %s\n", s.label, error.c_str());
            continue;
        }
        std::vector<RunFigures> runs;
        for (int r = 0; r < s.runs; ++r) runs.push_back(flash_once(scenario));
        bool all_ok = true;
        for (const RunFigures& run : runs) all_ok = all_ok && run.status == VX_OK && run.floor_ms > 0;
        if (!all_ok) {
            std::printf("%-24s | a run failed (status 0x%X) or its transcript has an unexpected shape\n", s.label,
                        static_cast<unsigned>(runs.front().status));
            continue;
        }
        std::sort(runs.begin(), runs.end(),
                  [](const RunFigures& a, const RunFigures& b) { return a.wall_ms < b.wall_ms; });
        const RunFigures& median = runs[runs.size() / 2];
        std::printf("%-24s | %4d | %9.1f | %10.1f | %6.3f | %8.1f | %5.2f | %13ld\n", s.label, s.runs, median.wall_ms,
                    median.floor_ms, median.wall_ms / median.floor_ms, median.cpu_ms,
                    100.0 * median.cpu_ms / median.wall_ms, median.peak_rss_kb);
        std::fflush(stdout);
        done.push_back(Done{&s, median, runs.front().wall_ms, runs.back().wall_ms});
    }
    std::printf("\n");
    for (const Done& d : done) {
        const std::string text = *d.scenario->text != '\0' ? std::string("scenario text \"") + d.scenario->text + "\""
                                                           : std::string("default scenario");
        std::printf("%s (%s): wall of the runs %.1f .. %.1f ms\n", d.scenario->label, text.c_str(), d.fastest_ms,
                    d.slowest_ms);
    }
    std::printf("Wall, floor, CPU: the run with the median wall time. Peak RSS: of this process so far.\n\n");

    // Where the time beyond the floor went. Between an answer and the next
    // packet the host sleeps in the read until the simulated adapter's timer
    // makes the answer readable (unless it already is), then in the 1 ms
    // pause; the block's own work (packet, check value, purge, write) comes
    // on top. The rest is bootloader entry, block 0 and the verification byte.
    std::printf(
        "Time beyond the floor (median run), from its transcript. Per block from block 1 on: the time\n"
        "from the answer becoming readable to the next packet's write, beyond the 1 ms pause. Scenario 1\n"
        "sleeps once per block (the pause), scenarios 2 and 3 twice (the read of the answer, then the pause).\n");
    std::printf("%-24s | %11s | %-46s | %9s\n", "scenario", "excess (ms)", "per block (us): median / 90% / 99% / max",
                "rest (ms)");
    for (const Done& d : done) {
        const std::vector<double>& block = d.median.block_excess_us;
        const double excess = d.median.wall_ms - d.median.floor_ms;
        char text[96];
        std::snprintf(text, sizeof text, "%.0f / %.0f / %.0f / %.0f  (sum %.1f ms)", percentile(block, 0.5),
                      percentile(block, 0.9), percentile(block, 0.99), percentile(block, 1.0), sum(block) / 1e3);
        std::printf("%-24s | %11.1f | %-46s | %9.1f\n", d.scenario->label, excess, text, excess - sum(block) / 1e3);
    }
    std::printf("\n");

    const std::string dir = bench_own_folder();
    print_flash_sim_memory(dir);
    print_round_trip_bench(dir);
    return 0;
}
