// Several units at once against one: tarvo-flash-sim (sixteen simulated
// adapters on the real clock, a unit behind each) flashes the unit behind
// one adapter, then the units behind four adapters at once, then all sixteen
// at once (--all), each unit in a child process of its own, as the
// programme runs a gang. The table shows the median wall time and the CPU
// time of each gang size (the programme and every child it waited for) and
// each against its floor: wall at most 1.1 x one run's wall, CPU at most
// about N x one run's CPU for N units. A row that misses a floor is flagged.
//
// Usage: bench_gang_speed [RUNS]   (default 3 of each size)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_child.h"

namespace {

constexpr const char* SCENARIO = "adapters=16,units=each";
constexpr double WALL_FLOOR = 1.1;
// "About" N x: what a gang adds beyond N runs' CPU is the parent's few
// milliseconds; a gang whose CPU is within 5% of N runs' meets the floor.
constexpr double CPU_FLOOR_MARGIN = 1.05;

struct Measured {
    bool ok = false;
    double wall_ms = 0;
    double cpu_ms = 0;  // user + system, the programme and its children
};

// One run with standard input and output on /dev/null.
Measured run_once(const std::string& path, const std::vector<std::string>& args) {
    const BenchChildEnd end = bench_run_child(
        path, args, true, {std::string("TARVO_SIM_SCENARIO=") + SCENARIO, "TARVO_SIM_TRANSCRIPT", "TARVO_SIM_FLASH"});
    Measured m;
    m.ok = end.exit_code == 0;
    m.wall_ms = end.wall_ms;
    m.cpu_ms = end.cpu_ms;
    return m;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One gang size: the command line that flashes it and what its runs measured.
struct Row {
    int units = 0;
    std::vector<std::string> args;
    std::vector<double> walls, cpus;
    bool ok = true;
    double wall_ms() const { return median(walls); }
    double cpu_ms() const { return median(cpus); }
    void add(const Measured& m) {
        ok = ok && m.ok;
        walls.push_back(m.wall_ms);
        cpus.push_back(m.cpu_ms);
    }
};

Row gang_of(int units) {
    Row row;
    row.units = units;
    row.args = {"--batch"};
    if (units == 16) {
        row.args.push_back("--all");
    } else {
        char serial[32];
        for (int i = 1; i <= units; ++i) {
            std::snprintf(serial, sizeof serial, "--serial=SIM%05d", i);
            row.args.push_back(serial);
        }
    }
    row.args.push_back("5");
    return row;
}

std::string load_average() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string path = bench_own_folder() + "/tarvo-flash-sim";
    if (access(path.c_str(), X_OK) != 0) {
        std::printf("tarvo-flash-sim: not built; build it with\n  cmake --build build --target tarvo-flash-sim\n");
        return 1;
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf(
        "Several units at once: tarvo-flash-sim, simulated adapters on the real clock (%s),\n"
        "median of %d runs each, taken in turns; CPU is user + system of the programme and its children.\n"
        "%ld cores; load average before: %s\n\n",
        SCENARIO, runs, cores, load_average().c_str());

    // Taken in turns, so that what else the machine does weighs on all alike.
    std::vector<Row> rows{gang_of(1), gang_of(4), gang_of(16)};
    for (int k = 0; k < runs; ++k) {
        for (Row& row : rows) row.add(run_once(path, row.args));
    }

    const Row& one = rows.front();
    bool all_met = true;
    std::printf("%-6s %9s %7s %-10s %9s %7s %-12s %s\n", "units", "wall ms", "/ one", "floor", "CPU ms", "/ one",
                "floor", "");
    for (const Row& row : rows) {
        const double wall_ratio = row.wall_ms() / one.wall_ms();
        const double cpu_ratio = row.cpu_ms() / one.cpu_ms();
        const double cpu_floor = static_cast<double>(row.units);
        const bool wall_met = wall_ratio <= WALL_FLOOR;
        const bool cpu_met = cpu_ratio <= cpu_floor * CPU_FLOOR_MARGIN;
        char wall_floor_text[16], cpu_floor_text[20];
        std::snprintf(wall_floor_text, sizeof wall_floor_text, "<= %.1f", WALL_FLOOR);
        std::snprintf(cpu_floor_text, sizeof cpu_floor_text, "<= ~%d", row.units);
        std::string flags;
        if (!row.ok) flags += " a run failed;";
        if (!wall_met) flags += " wall NOT MET;";
        if (!cpu_met) flags += " CPU NOT MET;";
        if (flags.empty()) flags = " met";
        all_met = all_met && row.ok && wall_met && cpu_met;
        std::printf("%-6d %9.0f %7.3f %-10s %9.1f %7.2f %-12s%s\n", row.units, row.wall_ms(), wall_ratio,
                    wall_floor_text, row.cpu_ms(), cpu_ratio, cpu_floor_text, flags.c_str());
    }
    std::printf("\nLoad average after: %s\n", load_average().c_str());
    std::printf("%s\n", all_met ? "Every row within its floors." : "A row missed a floor (see above).");
    // Speed is reported, not judged: only a failed run fails the bench.
    bool ok = true;
    for (const Row& row : rows) ok = ok && row.ok;
    return ok ? 0 : 1;
}
