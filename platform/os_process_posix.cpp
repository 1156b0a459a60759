// Child runs of the programme on Linux: fork and exec of /proc/self/exe, one
// pipe per child for its standard output, one poll loop for all of them.
// Each child leads a process group of its own; a stop reaches it only when
// passed on by kill().
//
// Several threads may run children at once, each its own: the pipes are
// made close-on-exec in one step (a child started by another thread never
// keeps them), and each call waits only for its own children by their pids.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/os_process.h"

extern char** environ;

namespace {

// While a child has closed its output but not yet ended, the loop looks for
// its end this often.
constexpr int REAP_INTERVAL_MS = 5;
constexpr int STOP_LOOK_INTERVAL_MS = 100;

uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
}

std::string reason(int error) { return std::generic_category().message(error); }

// The path of the running executable.
bool own_executable(std::string* path, std::string* error) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        *error = "cannot find the programme's own executable: " + reason(errno);
        return false;
    }
    path->assign(buffer, static_cast<size_t>(n));
    return true;
}

struct Child {
    OsChildRun* run = nullptr;
    size_t number = 0;  // its index in the runs
    pid_t pid = -1;
    int out = -1;  // read end of its output pipe; -1 once closed
    uint64_t start_ms = 0;
    bool ended = false;
};

bool start(Child& child, const std::string& path) {
    OsChildRun& run = *child.run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        run.start_error = "cannot make a pipe: " + reason(errno);
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // A pipe of its own tells why the exec failed; it closes on success.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        run.start_error = "cannot make a pipe: " + reason(errno);
        return false;
    }

    // Made before the fork: the child may only make async-signal-safe calls.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigset_t no_signals;
    sigemptyset(&no_signals);

    child.start_ms = monotonic_ms();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec from here on. The
        // child ends when the parent does, even if the parent died before
        // the request took hold.
        (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        // A process group of its own, so that the terminal's Ctrl-C reaches
        // the parent alone, which decides whether to pass it on. The group
        // is not the terminal's foreground group; writing to the terminal
        // (its standard error) from there would stop it under `stty tostop`,
        // so that signal is ignored (and stays ignored across exec).
        (void)setpgid(0, 0);
        (void)sigaction(SIGTTOU, &ignore, nullptr);
        // A fresh run starts with no signal blocked, whatever the mask of
        // the thread that started it.
        (void)sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_in < 0 || dup2(null_in, STDIN_FILENO) < 0 || dup2(fds[1], STDOUT_FILENO) < 0) {
            const int error = errno;
            (void)!write(report[1], &error, sizeof error);
            _exit(127);
        }
        execve(path.c_str(), argv.data(), environ);
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    const int fork_error = errno;
    // Also here, so that the group exists whichever of the two runs first;
    // the child may already have made it, or have exec'd (EACCES).
    if (pid > 0) (void)setpgid(pid, pid);
    close(fds[1]);
    close(report[1]);
    int failed = 0;
    if (pid < 0) {
        failed = fork_error;
    } else {
        ssize_t n;
        do {
            n = read(report[0], &failed, sizeof failed);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof failed)) failed = 0;
    }
    close(report[0]);
    if (failed != 0) {
        close(fds[0]);
        if (pid > 0) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        run.start_error = "cannot start the programme: " + reason(failed);
        return false;
    }
    child.pid = pid;
    child.out = fds[0];
    run.started = true;
    return true;
}

void take_output(Child& child, OsChildListener* listener) {
    char buffer[4096];
    const ssize_t n = read(child.out, buffer, sizeof buffer);
    if (n > 0) {
        if (listener != nullptr) listener->output(child.number, buffer, static_cast<size_t>(n));
        std::string& output = child.run->output;
        const size_t room = OS_CHILD_OUTPUT_MAX - std::min(output.size(), OS_CHILD_OUTPUT_MAX);
        output.append(buffer, std::min(room, static_cast<size_t>(n)));
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    close(child.out);
    child.out = -1;
}

// Collects a child that has ended; false while it runs.
bool reap(Child& child, bool wait) {
    int status = 0;
    pid_t got;
    do {
        got = waitpid(child.pid, &status, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    child.ended = true;
    OsChildRun& run = *child.run;
    run.elapsed_ms = monotonic_ms() - child.start_ms;
    if (got > 0 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (got > 0 && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return true;
}

}  // namespace

void os_run_self_children(std::vector<OsChildRun>& runs, uint32_t deadline_ms, const volatile std::sig_atomic_t* stop,
                          OsChildListener* listener) {
    std::string path, error;
    const bool found = own_executable(&path, &error);
    std::fflush(nullptr);  // what the caller printed comes before anything of the children

    std::vector<Child> children;
    children.reserve(runs.size());
    for (OsChildRun& run : runs) {
        OsChildRun fresh;
        fresh.args = std::move(run.args);
        run = std::move(fresh);
        Child child;
        child.run = &run;
        child.number = static_cast<size_t>(&run - runs.data());
        if (!found) {
            run.start_error = error;
        } else if (start(child, path)) {
            children.push_back(child);
        }
    }

    const uint64_t begin = monotonic_ms();
    const uint64_t deadline = deadline_ms != 0 ? begin + deadline_ms : UINT64_MAX;
    bool killed = false;
    bool passed_on = false;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Child*> reading;
        bool running = false;
        bool awaiting_end = false;  // a child has closed its output but not yet ended
        for (Child& child : children) {
            if (child.out >= 0) {
                fds.push_back(pollfd{child.out, POLLIN, 0});
                reading.push_back(&child);
            }
            if (!child.ended && child.out < 0 && !reap(child, false)) awaiting_end = true;
            running = running || !child.ended;
        }
        if (!running) break;
        if (listener != nullptr) listener->tick();

        if (stop != nullptr && *stop != 0 && !passed_on) {
            for (Child& child : children) {
                if (!child.ended) kill(child.pid, static_cast<int>(*stop));
            }
            passed_on = true;
        }
        const uint64_t now = monotonic_ms();
        if (now >= deadline && !killed) {
            for (Child& child : children) {
                if (child.ended) continue;
                kill(child.pid, SIGKILL);
                child.run->stopped_at_deadline = true;
            }
            killed = true;
        }
        // Sleep until output comes, a child with closed output may have
        // ended, or the deadline.
        int timeout = -1;
        if (awaiting_end) timeout = REAP_INTERVAL_MS;
        // A stop signal that comes just before the wait does not interrupt
        // it: the flag is looked at again this often.
        // A listener is told the time as often.
        if (((stop != nullptr && !passed_on) || listener != nullptr) &&
            (timeout < 0 || timeout > STOP_LOOK_INTERVAL_MS)) {
            timeout = STOP_LOOK_INTERVAL_MS;
        }
        if (!killed && deadline != UINT64_MAX) {
            const uint64_t left = deadline - now;
            if (timeout < 0 || left < static_cast<uint64_t>(timeout)) {
                timeout = static_cast<int>(std::min<uint64_t>(left, INT_MAX));
            }
        }
        if (fds.empty()) {
            if (timeout > 0) poll(nullptr, 0, timeout);
            continue;
        }
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents != 0) take_output(*reading[i], listener);
        }
    }
    for (Child& child : children) {
        if (child.out >= 0) close(child.out);
    }
}
