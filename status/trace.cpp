// The trace hooks. Silent in the default build; with TARVO_TRACE each trace
// becomes one line on standard error with a millisecond timestamp and level.
#include "status/trace.h"

#include <cstdarg>
#include <cstdio>

#if TARVO_TRACE
#include "platform/os_services.h"
#endif

#if TARVO_TRACE
namespace {
void stamp(int level) {
    const uint64_t ms = os_tick_ms();
    std::fprintf(stderr, "[%6llu.%03llu] L%-2d ", static_cast<unsigned long long>(ms / 1000),
                 static_cast<unsigned long long>(ms % 1000), level);
}
}  // namespace

bool trace_enabled() { return true; }

void trace(int level, const char* format, ...) {
    if (format == nullptr) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    stamp(level);
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
}

void trace_bytes(int level, const void* bytes, uint32_t count) {
    if (bytes == nullptr && count != 0) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    stamp(level);
    std::fprintf(stderr, "%u bytes:", count);
    for (uint32_t i = 0; i < count; ++i) std::fprintf(stderr, " %02X", p[i]);
    std::fputc('\n', stderr);
}
#else
bool trace_enabled() { return false; }
void trace(int, const char*, ...) {}
void trace_bytes(int, const void*, uint32_t) {}
#endif
