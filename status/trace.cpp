// The trace hooks: silent until a level is set; then each trace is written as
// one whole line to standard error or to a file.
#include "status/trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <chrono>

#include "build_settings/version.h"
#include "status/append_file.h"

namespace trace_detail {
std::atomic<int> max_level{TRACE_OFF};
}

namespace {

// The clock of the lines until the programme hands its own: the system's
// monotonic clock.
uint64_t steady_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::atomic<trace_clock_t> clock_ms{steady_ms};

// The tick at which the run began: a line's time counts from it.
std::atomic<uint64_t> run_start_ms{0};

uint64_t run_time_ms() {
    const uint64_t now = clock_ms.load(std::memory_order_relaxed)();
    const uint64_t start = run_start_ms.load(std::memory_order_relaxed);
    return now > start ? now - start : 0;
}

// The text of one trace, before the prefix; longer texts are cut and end in "...".
constexpr size_t TEXT_MAX = 2048;
// "[123456.789] L11 [tag] " and a dump line's "N bytes:" or "+OFFSET:".
constexpr size_t PREFIX_MAX = 32 + TRACE_TAG_MAX + 32;
constexpr size_t LINE_SIZE = PREFIX_MAX + TEXT_MAX + 3 * TRACE_DUMP_LINE_BYTES + 2;

struct Destination {
    std::mutex mutex;
    std::unique_ptr<AppendFile> file;  // null: standard error
    char tag[TRACE_TAG_MAX + 1] = {};
};

// Never destroyed, so that a trace from a static object's destructor at exit
// still finds its destination.
Destination& destination() {
    static Destination* const instance = new Destination;
    return *instance;
}

// Line ends at either end of a text go; inside it they, and tabs, become
// blanks; other control characters become '?', so a trace is one line and
// sends nothing to a terminal but text.
size_t clean_text(char* text, size_t length) {
    size_t start = 0;
    while (start < length && (text[start] == '\n' || text[start] == '\r')) ++start;
    while (length > start && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    size_t out = 0;
    for (size_t i = start; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\t') {
            text[out++] = ' ';
        } else if (c < 0x20 || c == 0x7F) {
            text[out++] = '?';
        } else {
            text[out++] = static_cast<char>(c);
        }
    }
    text[out] = '\0';
    return out;
}

// "[  12.345] L4 " or "[  12.345] L4 [tag] " into `line`; returns its length.
size_t prefix(char* line, size_t size, uint64_t ms, int level, const char* tag) {
    const int n = std::snprintf(line, size, tag[0] != '\0' ? "[%6llu.%03llu] L%-2d [%s] " : "[%6llu.%03llu] L%-2d %s",
                                static_cast<unsigned long long>(ms / 1000), static_cast<unsigned long long>(ms % 1000),
                                level, tag);
    if (n < 0) return 0;
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// Writes a finished line (with its line end) in one piece. Called with the
// destination's lock held.
void emit(Destination& d, const char* line, size_t length) {
    if (d.file != nullptr) {
        std::string error;
        (void)d.file->append(line, length, error);  // a trace that cannot be written is lost, nothing else
        return;
    }
    std::fwrite(line, 1, length, stderr);
    std::fflush(stderr);
}

// The length of the well-formed UTF-8 sequence at `p` (of at most `left`
// bytes) that is a printable character, or 0: a control character (C0, DEL,
// C1), a stray or overlong byte, a surrogate, a cut sequence.
size_t printable_length(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    if (c < 0x80) return (c < 0x20 || c == 0x7F) ? 0 : 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        if (c == 0xC2) low = 0xA0;  // U+0080 to U+009F are the C1 controls
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // overlong
        if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;   // overlong
        if (c == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return length;
}

// One argument of a command line as a POSIX shell reads it back: bare when it
// is made of letters, digits and _@%+=:,./- only, otherwise in single quotes
// (a quote inside as '\''). Characters that are not printable become '?'.
void append_argument(std::string& out, const char* argument) {
    std::string text;
    const auto* p = reinterpret_cast<const unsigned char*>(argument);
    size_t left = std::strlen(argument);
    while (left > 0) {
        const size_t n = printable_length(p, left);
        if (n == 0) {
            text += '?';
            ++p;
            --left;
        } else {
            text.append(reinterpret_cast<const char*>(p), n);
            p += n;
            left -= n;
        }
    }
    bool bare = !text.empty();
    for (const char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::strchr("_@%+=:,./-", c) != nullptr;
        if (!safe) bare = false;
    }
    if (bare) {
        out += text;
        return;
    }
    out += '\'';
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
}

// "2025-03-14T09:26:53Z", or "unknown-time" when the system has no calendar time.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#if defined(_WIN32)
    const bool ok = now != static_cast<std::time_t>(-1) && gmtime_s(&utc, &now) == 0;
#else
    const bool ok = now != static_cast<std::time_t>(-1) && gmtime_r(&now, &utc) != nullptr;
#endif
    char text[32];
    if (!ok || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return "unknown-time";
    return text;
}

}  // namespace

void trace(int level, const char* format, ...) {
    if (!trace_on(level) || format == nullptr) return;
    char text[TEXT_MAX];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    size_t length = static_cast<size_t>(n);
    if (length >= sizeof text) {
        length = sizeof text - 1;
        std::memcpy(text + length - 3, "...", 3);
    }
    length = clean_text(text, length);
    const uint64_t ms = run_time_ms();

    Destination& d = destination();
    std::lock_guard<std::mutex> lock(d.mutex);
    char line[LINE_SIZE];
    size_t at = prefix(line, sizeof line, ms, level, d.tag);
    std::memcpy(line + at, text, length);
    at += length;
    line[at++] = '\n';
    emit(d, line, at);
}

void trace_bytes(int level, const void* bytes, uint32_t count) {
    if (!trace_on(level) || (bytes == nullptr && count != 0)) return;
    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(bytes);
    const uint64_t ms = run_time_ms();

    Destination& d = destination();
    std::lock_guard<std::mutex> lock(d.mutex);
    uint32_t done = 0;
    do {
        char line[LINE_SIZE];
        size_t at = prefix(line, sizeof line, ms, level, d.tag);
        const int n = done == 0 ? std::snprintf(line + at, sizeof line - at, "%u bytes:", count)
                                : std::snprintf(line + at, sizeof line - at, "  +%u:", done);
        if (n > 0) at += static_cast<size_t>(n);
        const uint32_t piece = count - done < TRACE_DUMP_LINE_BYTES ? count - done : TRACE_DUMP_LINE_BYTES;
        for (uint32_t i = 0; i < piece; ++i) {
            line[at++] = ' ';
            line[at++] = HEX_DIGITS[p[done + i] >> 4];
            line[at++] = HEX_DIGITS[p[done + i] & 0x0F];
        }
        line[at++] = '\n';
        emit(d, line, at);
        done += piece;
    } while (done < count);
}

void trace_set_level(int max_level) {
    trace_detail::max_level.store(max_level > TRACE_OFF ? max_level : TRACE_OFF, std::memory_order_relaxed);
}

int trace_level() { return trace_detail::max_level.load(std::memory_order_relaxed); }

bool trace_set_file(const char* path, std::string* error) {
    std::unique_ptr<AppendFile> file;
    if (path != nullptr && *path != '\0') {
        file = std::make_unique<AppendFile>();
        std::string why;
        if (!file->open(path, why)) {
            if (error != nullptr) *error = why;
            return false;
        }
    }
    Destination& d = destination();
    std::unique_ptr<AppendFile> old;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        old = std::move(d.file);
        d.file = std::move(file);
    }
    return true;
}

void trace_set_tag(const char* tag) {
    char cleaned[TRACE_TAG_MAX + 1] = {};
    if (tag != nullptr) {
        size_t n = 0;
        while (n < TRACE_TAG_MAX && tag[n] != '\0') {
            const auto c = static_cast<unsigned char>(tag[n]);
            cleaned[n] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
            ++n;
        }
        cleaned[n] = '\0';
    }
    Destination& d = destination();
    std::lock_guard<std::mutex> lock(d.mutex);
    std::memcpy(d.tag, cleaned, sizeof d.tag);
}

void trace_set_clock(trace_clock_t now_ms) {
    clock_ms.store(now_ms != nullptr ? now_ms : steady_ms, std::memory_order_relaxed);
}

void trace_begin_run(int argc, const char* const argv[]) {
    run_start_ms.store(clock_ms.load(std::memory_order_relaxed)(), std::memory_order_relaxed);
    if (trace_level() == TRACE_OFF) return;

    Destination& d = destination();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.file == nullptr) return;  // standard error: the run's own command line is on the screen
    std::string header = "# run " + utc_now() + " tarvo-flash " + TARVO_VERSION;
    if (d.tag[0] != '\0') header += std::string(" [") + d.tag + "]";
    header += ':';
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        header += ' ';
        append_argument(header, argv[i]);
        if (header.size() > TRACE_HEADER_MAX) break;
    }
    if (header.size() > TRACE_HEADER_MAX) {
        // Cut on a character's first byte, so the end stays well-formed.
        size_t cut = TRACE_HEADER_MAX - 3;
        while (cut > 0 && (static_cast<unsigned char>(header[cut]) & 0xC0) == 0x80) --cut;
        header.resize(cut);
        header += "...";
    }
    header += '\n';
    emit(d, header.data(), header.size());
}

void trace_reset() {
    trace_set_level(TRACE_OFF);
    trace_set_file(nullptr);
    trace_set_tag(nullptr);
    run_start_ms.store(0, std::memory_order_relaxed);
}
