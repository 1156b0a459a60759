// The benches' child processes (Linux): another executable of the build run
// once to its end, with its resource usage. Unlike os_run_self_children,
// which starts the programme itself and collects its output, a bench runs
// other executables, changes their environment and needs what the kernel
// counted for them (CPU, peak memory).
#pragma once

#include <string>
#include <vector>

// The folder of the running bench, where the build puts the other executables.
std::string bench_own_folder();

struct BenchChildEnd {
    int exit_code = -1;    // -1 when it could not start or did not exit by itself
    double wall_ms = 0;    // from the start to its end, on the monotonic clock
    double cpu_ms = 0;     // user + system of the child and every child it waited for
    long peak_rss_kb = 0;  // its peak resident memory
    long switches = 0;     // context switches, voluntary and not, of the child and its children
};

// Runs `path` with `args` (after the programme's name), standard input from
// /dev/null and, when `quiet`, standard output to /dev/null (else the
// bench's own). `environment` changes the child's environment: "NAME=value"
// sets a variable, "NAME" alone removes it.
BenchChildEnd bench_run_child(const std::string& path, const std::vector<std::string>& args, bool quiet,
                              const std::vector<std::string>& environment);
