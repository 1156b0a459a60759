// The trace hooks, recording instead of writing: they stand in for
// status/trace.cpp in the platform tests, so they define what it defines
// that the backend uses, with every level switched on.
#include "tests/platform/trace_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "status/trace.h"

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;
}  // namespace

namespace trace_detail {
std::atomic<int> max_level{TRACE_ALL};
}

void trace(int level, const char* format, ...) {
    (void)level;
    if (format == nullptr) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.emplace_back(line);
}

void trace_bytes(int, const void*, uint32_t) {}

std::vector<std::string> captured_traces() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void clear_captured_traces() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}
