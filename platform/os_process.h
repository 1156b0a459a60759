// Runs of this same programme as child processes, several at a time: what
// flashing several units at once is made of. Each child is the programme's
// own executable started anew with arguments of its own, so it has its own
// memory, its own adapter and its own everything else: whatever one child
// meets (a unit that breaks off, an adapter pulled out, even a crash) stays in
// that child.
//
// A child's standard input is the null device, its standard output is
// collected for the caller, its standard error is the caller's, and it gets
// the caller's environment.
//
// Each child leads a process group of its own, so that a terminal's Ctrl-C
// reaches the caller alone: a stop reaches a child only when the caller
// passes it on (the `stop` flag below). On POSIX systems a child ignores
// SIGTTOU, so that writing to a terminal from outside its foreground group
// does not stop it, and starts with no signal blocked.
//
// Several threads may run children at once, each call with runs of its own;
// no child keeps another call's pipes open.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

// What a child keeps of its standard output at most; the rest is read and dropped.
constexpr size_t OS_CHILD_OUTPUT_MAX = 1u << 20;

struct OsChildRun {
    std::vector<std::string> args;  // the arguments after the programme's name

    // The outcome, filled in by os_run_self_children.
    bool started = false;
    std::string start_error;  // why it could not be started
    std::string output;       // what it wrote to standard output
    int exit_code = -1;       // its exit status; -1 when it did not exit by itself
    int signal = 0;           // the signal that ended it, or 0
    bool stopped_at_deadline = false;
    uint64_t elapsed_ms = 0;  // wall time from its start to its end, on the system's monotonic clock
};

// Told what the children write to their standard output as it comes, for a
// caller that follows their runs while they go (the children's own reports,
// as data). Calls never overlap, whatever thread makes them.
class OsChildListener {
public:
    virtual ~OsChildListener() = default;
    // Bytes child `child` (its index in the runs) wrote, in order; a line
    // may come in several pieces.
    virtual void output(size_t child, const char* data, size_t size) = 0;
    // Called at least every 100 ms while children run, for a caller that
    // looks at something else meanwhile (a stop signal to tell of).
    virtual void tick() {}
};

// Starts one child per entry, all at once, and returns when every one of them
// has ended. A child still running `deadline_ms` after the start (0: no
// limit) is killed and marked stopped_at_deadline. Once `*stop` (may be
// null) holds a signal's number, that signal is passed on to every child
// still running, once (Windows: as Ctrl-Break, which a child notes as
// SIGINT), within 100 ms, and the children are waited for as before.
//
// A child never outlives the caller: should the caller end without waiting
// (killed, crashed), every child still running is ended with it (Linux: a
// parent-death signal; Windows: a job object that ends its processes when
// it closes).
//
// `listener` (may be null) is told each child's output as it comes; the
// output is kept in the runs all the same.
void os_run_self_children(std::vector<OsChildRun>& runs, uint32_t deadline_ms,
                          const volatile std::sig_atomic_t* stop = nullptr, OsChildListener* listener = nullptr);
