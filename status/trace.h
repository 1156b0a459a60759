// The trace hooks every subsystem reports its course through.
//
// Tracing is a run-time setting of the process and is off until it is
// switched on: a trace level says which traces are written (every trace whose
// level is from 1 up to it), a destination says where (standard error, or a
// file that is appended to). While a level is not written, a trace call
// returns before anything is formatted; callers whose arguments are texts to
// be made (names, dumps, messages) ask trace_on first and skip making them.
//
// A written trace is one line, "[  12.345] L4 text": the seconds since the
// run began (trace_begin_run; the clock's own count before that), to the
// millisecond, the level, and the text, with any line ends inside the
// text turned into blanks. A byte dump is one line too, "[  12.345] L4 7
// bytes: 55 06 AA 00 00 00 7E" (a dump of more than TRACE_DUMP_LINE_BYTES
// bytes continues on further lines, each naming the offset of its first
// byte). With a tag set, it follows the level: "L4 [SIM00001] text".
//
// Every line reaches its destination whole, in one write, under a lock: lines
// of several threads never interleave, and lines of several processes that
// append to the same file or pipe do not either (a line is far below the
// size the system writes atomically).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "status/printf_like.h"

// Levels in use: 1 open/close/file, 2 course of the flashing, 4 transfer
// detail, 7 latency timer, 11 every Hamming frame.
constexpr int TRACE_OFF = 0;
constexpr int TRACE_ALL = 11;  // the highest level in use: everything
constexpr uint32_t TRACE_DUMP_LINE_BYTES = 256;

void trace(int level, const char* format, ...) TARVO_PRINTF_LIKE(2, 3);
void trace_bytes(int level, const void* bytes, uint32_t count);

// The highest level written; TRACE_OFF (the default) writes nothing.
// Negative values count as TRACE_OFF.
void trace_set_level(int max_level);
int trace_level();

// Traces go to the file at `path`, created when missing and appended to, or
// with a null or empty path to standard error (the default). When the file
// cannot be opened the destination stays as it was and the result is false,
// with the reason in *error when given. A file set earlier is closed.
bool trace_set_file(const char* path, std::string* error = nullptr);

// A short text put on every line after the level, to tell apart the traces
// of several runs in one destination (the adapter's serial number); null or
// empty for none. At most TRACE_TAG_MAX characters are kept; control
// characters become '?'.
constexpr uint32_t TRACE_TAG_MAX = 63;
void trace_set_tag(const char* tag);

// Begins a run's traces, once the level, the destination and the tag are set:
// from now on a line's time counts from this moment. When traces go to a file,
// the file gets one header line for the run first, so the runs appended to
// one file can be told apart:
//   "# run 2025-03-14T09:26:53Z tarvo-flash 1.0.0 [TAG]: tarvo-flash --trace=2 --batch 5"
// the time in UTC, the programme's version, the tag when one is set, and the
// command line, each argument as a POSIX shell reads it back: quoted when it
// holds anything but letters, digits and _@%+=:,./- (control characters, and
// bytes that are no part of well-formed UTF-8, become '?'). A header longer
// than TRACE_HEADER_MAX characters is cut and ends in "...".
constexpr uint32_t TRACE_HEADER_MAX = 2048;
void trace_begin_run(int argc, const char* const argv[]);

// The clock a line's time is read from, in milliseconds: handed in by the
// programme (its own clock, real or virtual); null goes back to the
// system's monotonic clock, which is used until then.
using trace_clock_t = uint64_t (*)();
void trace_set_clock(trace_clock_t now_ms);

// Back to the defaults: off, standard error, no tag (a file is closed), times
// counted from the clock's own zero.
void trace_reset();

namespace trace_detail {
extern std::atomic<int> max_level;
}

// True when traces of this level are written: the check every call site
// makes before it formats anything.
inline bool trace_on(int level) {
    return level > TRACE_OFF && level <= trace_detail::max_level.load(std::memory_order_relaxed);
}
