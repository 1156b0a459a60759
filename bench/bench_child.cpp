/*
 * Runs another executable as a child process and measures what it cost. The parent prepares
 * arguments and environment changes, forks and blocks in wait4; the child redirects its streams,
 * applies the changes and becomes the new programme. A failed fork or wait returns the result with
 * its defaults, so exit_code stays -1.
 */
#include "bench/bench_child.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>

std::string bench_own_folder() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so one byte is kept free for it.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string dir(path);
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}

namespace {

double ms_of(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

}  // namespace

BenchChildEnd bench_run_child(const std::string& path, const std::vector<std::string>& args, bool quiet,
                              const std::vector<std::string>& environment) {
    BenchChildEnd end;
    // Everything the child needs is made before the fork.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> names, values;
    std::vector<bool> removed;
    // The split is at the first '=': "A=b=c" sets A to "b=c", and "A=" sets an empty value rather
    // than removing A.
    for (const std::string& change : environment) {
        const size_t equals = change.find('=');
        names.push_back(change.substr(0, equals));
        values.push_back(equals == std::string::npos ? std::string() : change.substr(equals + 1));
        removed.push_back(equals == std::string::npos);
    }
    // Text the bench has buffered goes out ahead of anything the child writes to the same output.
    std::fflush(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return end;
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        if (quiet) {
            const int out = open("/dev/null", O_WRONLY);
            if (out >= 0) dup2(out, STDOUT_FILENO);
        }
        for (size_t i = 0; i < names.size(); ++i) {
            if (removed[i]) {
                unsetenv(names[i].c_str());
            } else {
                setenv(names[i].c_str(), values[i].c_str(), 1);
            }
        }
        // execv returns only on failure, which the parent then sees as exit code 127; _exit skips
        // the exit handlers copied from the bench.
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // The usage of the child includes that of every child it waited for.
    if (wait4(pid, &status, 0, &usage) != pid) return end;
    end.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    end.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    end.peak_rss_kb = usage.ru_maxrss;
    end.switches = usage.ru_nvcsw + usage.ru_nivcsw;
    // A child ended by a signal has no exit status and gives -1.
    end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}
