// Several units at once against one: tarvo-flash-sim (the simulated adapters
// on the real clock) flashes the unit behind one adapter, then the units
// behind four adapters at once (--all), each of them a child process of its
// own. The table shows the median wall time and the CPU time of each (the
// programme and every child it waited for), the single run's rows first, and
// the gang's against its floors: wall at most 1.1 x one run's wall, CPU at
// most about 4 x one run's CPU.
//
// Usage: bench_gang_speed [RUNS]   (default 3 of each)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_child.h"

namespace {

constexpr const char* SCENARIO = "adapters=4,units=each";
constexpr double WALL_FLOOR = 1.1;
constexpr double CPU_FLOOR = 4.0;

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

struct Row {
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

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string path = bench_own_folder() + "/tarvo-flash-sim";
    if (access(path.c_str(), X_OK) != 0) {
        std::printf("tarvo-flash-sim: not built; build it with\n  cmake --build build --target tarvo-flash-sim\n");
        return 1;
    }
    std::printf("Several units at once: tarvo-flash-sim, simulated adapters on the real clock (%s),\n"
                "median of %d runs each, taken in turns; CPU is user + system of the programme and its children.\n\n",
                SCENARIO, runs);
    // Taken in turns, so that what else the machine does weighs on both alike.
    Row one, four;
    for (int k = 0; k < runs; ++k) {
        one.add(run_once(path, {"--batch", "--serial=SIM00001", "5"}));
        four.add(run_once(path, {"--batch", "--all", "5"}));
    }

    const double wall_ratio = four.wall_ms() / one.wall_ms();
    const double cpu_ratio = four.cpu_ms() / one.cpu_ms();
    std::printf("%-34s %10s %10s   %s\n", "run", "wall ms", "CPU ms", "floor");
    std::printf("%-34s %10.0f %10.1f   %s\n", "one unit (--serial=SIM00001)", one.wall_ms(), one.cpu_ms(),
                one.ok ? "" : "(a run failed)");
    std::printf("%-34s %10.0f %10.1f   %s\n", "four units at once (--all)", four.wall_ms(), four.cpu_ms(),
                four.ok ? "" : "(a run failed)");
    std::printf("%-34s %10.3f %10.3f   wall <= %.1f x: %s | CPU <= about %.0f x: %s\n", "four at once / one",
                wall_ratio, cpu_ratio, WALL_FLOOR, wall_ratio <= WALL_FLOOR ? "met" : "NOT MET", CPU_FLOOR,
                cpu_ratio <= CPU_FLOOR * 1.05 ? "met" : "NOT MET");
    return one.ok && four.ok ? 0 : 1;
}
