// Several units at once against one: tarvo-flash-sim (the simulated adapters
// on the real clock) flashes the unit behind one adapter, then the units
// behind four adapters at once (--all), each of them a child process of its
// own. The table shows the median wall time and the CPU time of each (the
// programme and every child it waited for), the single run's rows first, and
// the gang's against its floors: wall at most 1.1 x one run's wall, CPU at
// most about 4 x one run's CPU.
//
// Usage: bench_gang_speed [RUNS]   (default 3 of each)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* SCENARIO = "adapters=4,units=each";
constexpr double WALL_FLOOR = 1.1;
constexpr double CPU_FLOOR = 4.0;

std::string own_folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string dir(path);
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}

struct Measured {
    bool ok = false;
    double wall_ms = 0;
    double cpu_ms = 0;  // user + system, the programme and its children
};

double ms_of(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

// One run with standard input and output on /dev/null.
Measured run_once(const std::string& path, const std::vector<std::string>& args) {
    Measured m;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return m;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
        }
        setenv("TARVO_SIM_SCENARIO", SCENARIO, 1);
        unsetenv("TARVO_SIM_TRANSCRIPT");
        unsetenv("TARVO_SIM_FLASH");
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // The usage of the child includes that of every child it waited for.
    if (wait4(pid, &status, 0, &usage) != pid) return m;
    m.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    const std::string path = own_folder() + "/tarvo-flash-sim";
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
