// Several units at once against one: tarvo-flash-sim (sixteen simulated
// adapters on the real clock, a unit behind each) flashes the unit behind
// one adapter, then the same unit as a gang of one (a slot map of one slot:
// the programme and one child process, as every gang runs), then the units
// behind four adapters at once, then all sixteen at once (--all), each unit
// of a gang in a child process of its own. The table shows the median wall
// time, CPU time and context switches of each (the programme and every
// child it waited for) and each against its floor: wall at most 1.1 x one
// run's wall, CPU at most about N x one run's CPU for N units. A row that
// misses a floor is flagged; a CPU floor missed by a gang of more processes
// than the machine has cores is flagged with its cause (docs/performance.md):
// every wake-up of such a gang's units finds its core last used by another
// process, which costs more than the wake-up of a run alone, whose core is
// idle and still holds its address space.
//
// Usage: bench_gang_speed [RUNS]   (default 3 of each size)
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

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
    double cpu_ms = 0;    // user + system, the programme and its children
    double switches = 0;  // context switches, the programme and its children
};

// One run with standard input and output on /dev/null.
Measured run_once(const std::string& path, const std::vector<std::string>& args) {
    const BenchChildEnd end = bench_run_child(
        path, args, true, {std::string("TARVO_SIM_SCENARIO=") + SCENARIO, "TARVO_SIM_TRANSCRIPT", "TARVO_SIM_FLASH"});
    Measured m;
    m.ok = end.exit_code == 0;
    m.wall_ms = end.wall_ms;
    m.cpu_ms = end.cpu_ms;
    m.switches = static_cast<double>(end.switches);
    return m;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One gang size: the command line that flashes it and what its runs measured.
struct Row {
    int units = 0;
    bool gang = false;  // run as a gang: the programme and one child per unit
    std::vector<std::string> args;
    std::vector<double> walls, cpus, switches;
    bool ok = true;
    double wall_ms() const { return median(walls); }
    double cpu_ms() const { return median(cpus); }
    double switch_count() const { return median(switches); }
    void add(const Measured& m) {
        ok = ok && m.ok;
        walls.push_back(m.wall_ms);
        cpus.push_back(m.cpu_ms);
        switches.push_back(m.switches);
    }
};

// A slot map of one slot, for a gang of one unit; removed at the end.
class OneSlotMap {
public:
    OneSlotMap() {
        char name[] = "/tmp/bench-gang-slots-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        const char line[] = "bay 1   SIM00001\n";
        const bool written = write(fd, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1);
        close(fd);
        path_ = name;
        if (!written) path_.clear();
    }
    ~OneSlotMap() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    OneSlotMap(const OneSlotMap&) = delete;
    OneSlotMap& operator=(const OneSlotMap&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

Row gang_of_one(const std::string& slot_map) {
    Row row;
    row.units = 1;
    row.gang = true;
    row.args = {"--batch", "--slots=" + slot_map, "5"};
    return row;
}

Row gang_of(int units) {
    Row row;
    row.units = units;
    row.gang = units > 1;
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
    const OneSlotMap slot_map;
    std::vector<Row> rows{gang_of(1)};
    if (!slot_map.path().empty()) rows.push_back(gang_of_one(slot_map.path()));
    rows.push_back(gang_of(4));
    rows.push_back(gang_of(16));
    for (int k = 0; k < runs; ++k) {
        for (Row& row : rows) row.add(run_once(path, row.args));
    }

    const Row& one = rows.front();
    bool all_met = true;
    bool shared_cores = false;
    std::printf("%-6s %9s %7s %-8s %9s %7s %-7s %9s %9s  %s\n", "units", "wall ms", "/ one", "floor", "CPU ms", "/ one",
                "floor", "ms / unit", "switches", "");
    for (const Row& row : rows) {
        const double wall_ratio = row.wall_ms() / one.wall_ms();
        const double cpu_ratio = row.cpu_ms() / one.cpu_ms();
        const double cpu_floor = static_cast<double>(row.units);
        // The gang of one shows what running a unit as a gang costs; it has
        // no floor of its own.
        const bool judged = !(row.gang && row.units == 1);
        const bool wall_met = !judged || wall_ratio <= WALL_FLOOR;
        const bool cpu_met = !judged || cpu_ratio <= cpu_floor * CPU_FLOOR_MARGIN;
        // The programme and one process per unit.
        const long processes = row.gang ? row.units + 1 : 1;
        char units_text[16], wall_floor_text[16], cpu_floor_text[20];
        std::snprintf(units_text, sizeof units_text, "%d%s", row.units, row.gang && row.units == 1 ? " gang" : "");
        std::snprintf(wall_floor_text, sizeof wall_floor_text, "<= %.1f", WALL_FLOOR);
        std::snprintf(cpu_floor_text, sizeof cpu_floor_text, "<= ~%d", row.units);
        if (!judged) {
            std::snprintf(wall_floor_text, sizeof wall_floor_text, "%s", "-");
            std::snprintf(cpu_floor_text, sizeof cpu_floor_text, "%s", "-");
        }
        std::string flags;
        if (!row.ok) flags += " a run failed;";
        if (!wall_met) flags += " wall NOT MET;";
        if (!cpu_met) {
            flags += " CPU NOT MET";
            if (processes > cores) {
                char cause[96];
                std::snprintf(cause, sizeof cause, ": %ld processes wake on %ld cores (*);", processes, cores);
                flags += cause;
                shared_cores = true;
            } else {
                flags += ";";
            }
        }
        if (flags.empty()) flags = judged ? " met" : " (no floor: the programme and one child)";
        all_met = all_met && row.ok && wall_met && cpu_met;
        std::printf("%-6s %9.0f %7.3f %-8s %9.1f %7.2f %-7s %9.1f %9.0f %s\n", units_text, row.wall_ms(), wall_ratio,
                    wall_floor_text, row.cpu_ms(), cpu_ratio, cpu_floor_text, row.cpu_ms() / row.units,
                    row.switch_count(), flags.c_str());
    }
    if (shared_cores) {
        std::printf(
            "\n(*) Each unit sleeps and wakes twice a block, as a run alone does. A run alone wakes on an idle core\n"
            "    that still holds its address space; a unit of a gang with more processes than cores wakes on a\n"
            "    core another process used last, and the switch costs more CPU. The gang's programme and its\n"
            "    children's start add the rest (the \"1 gang\" row); see docs/performance.md.\n");
    }
    std::printf("\nLoad average after: %s\n", load_average().c_str());
    std::printf("%s\n", all_met ? "Every row within its floors." : "A row missed a floor (see above).");
    // Speed is reported, not judged: only a failed run fails the bench.
    bool ok = true;
    for (const Row& row : rows) ok = ok && row.ok;
    return ok ? 0 : 1;
}
