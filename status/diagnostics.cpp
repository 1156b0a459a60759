// Diagnostic text helpers and small checksums.
#include "status/diagnostics.h"

#include <cstdio>
#include <ctime>
#include <type_traits>

namespace {

// The first cut of an over-long dump; the buffer bound below then cuts
// further to what the buffer holds.
constexpr uint32_t HEX_DUMP_COUNT_LIMIT = 3072;
// Differs from the limit by one: a count of 3072 passes, 3073 becomes 3071.
constexpr uint32_t HEX_DUMP_COUNT_CUT = 3071;

// Shared by all calls of hex_dump(): the returned text holds only until the next call, so copy it
// to keep it, and do not call from two threads at once. gmt_text() has the same rule for its own
// buffer.
char hex_dump_buffer[HEX_DUMP_BUFFER_SIZE];

// Prefix and marker (17), 20 digits, ", " and 24 characters of calendar time
// with the terminator fit; the rest is headroom.
char gmt_text_buffer[96];

constexpr const char* NO_CALENDAR_TIME_TEXT = "(no calendar time)";

// Indexed by tm_wday, where 0 is Sunday, and the months by tm_mon, where 0 is January. Fixed
// tables keep the text independent of the locale.
constexpr const char* DAY_NAMES[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Takes both cases, so 'B' and 'b' give 11; -1 marks anything else, which hex_to_bytes() skips.
int hex_digit_value(uint8_t ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// Writes the asctime form ("Thu Jan  1 00:00:00 1970", no newline) of the
// given number of seconds since 1970 into out; false when the C library
// cannot turn it into a calendar time.
bool format_calendar_time(uint32_t seconds, char* out, std::size_t out_size) {
    using time_type = std::time_t;
    static_assert(std::is_integral_v<time_type>, "time_t is expected to count seconds");
    // In a 32-bit time_t, seconds above INT32_MAX would turn negative and name a date before 1970;
    // gmt_text() shows its fallback text instead.
    if constexpr (sizeof(time_type) <= sizeof(uint32_t)) {
        if (seconds > static_cast<uint32_t>(INT32_MAX)) return false;
    }
    const time_type when = static_cast<time_type>(seconds);
    std::tm parts{};
#if defined(_WIN32)
    if (gmtime_s(&parts, &when) != 0) return false;
#else
    if (gmtime_r(&when, &parts) == nullptr) return false;
#endif
    // Guards the two table lookups below.
    if (parts.tm_wday < 0 || parts.tm_wday > 6 || parts.tm_mon < 0 || parts.tm_mon > 11) {
        return false;
    }
    // "%3d" also supplies the gap before the day: "Jan  1" but "Jan 12".
    const int written = std::snprintf(out, out_size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", DAY_NAMES[parts.tm_wday],
                                      MONTH_NAMES[parts.tm_mon], parts.tm_mday, parts.tm_hour, parts.tm_min,
                                      parts.tm_sec, parts.tm_year + 1900);
    // snprintf() returns the length the full text needs, so a result of out_size or more means it
    // was cut.
    return written > 0 && static_cast<std::size_t>(written) < out_size;
}

}  // namespace

const char* hex_dump(const void* bytes, uint32_t count, uint32_t trim) {
    hex_dump_buffer[0] = '\0';
    if (bytes == nullptr) count = 0;
    if (count > HEX_DUMP_COUNT_LIMIT) count = HEX_DUMP_COUNT_CUT;
    // Each byte takes three characters, so the buffer must hold 3 * HEX_DUMP_MAX_BYTES + 1.
    if (count > HEX_DUMP_MAX_BYTES) count = HEX_DUMP_MAX_BYTES;

    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::size_t length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        hex_dump_buffer[length++] = HEX_DIGITS[p[i] >> 4];
        hex_dump_buffer[length++] = HEX_DIGITS[p[i] & 0x0F];
        hex_dump_buffer[length++] = ':';
    }
    hex_dump_buffer[length] = '\0';

    // Only the low byte of trim counts, so 256 trims nothing. Bytes 0A FF give "0A:FF:" untrimmed
    // and "0A:FF" trimmed.
    if ((trim & 0xFF) != 0 && length > 0 && hex_dump_buffer[length - 1] == ':') {
        hex_dump_buffer[length - 1] = '\0';
    }
    return hex_dump_buffer;
}

// Works from the highest bit down with polynomial 0x31, start value 0xFF and no final inversion.
// No input gives 0xFF; the single byte 0x00 gives 0xAC, the single byte 0xFF gives 0x00.
uint8_t crc8(const void* bytes, uint32_t count) {
    uint8_t crc = 0xFF;
    if (bytes == nullptr) return crc;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < count; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x31) : static_cast<uint8_t>(crc << 1);
        }
    }
    return crc;
}

// Same scheme with 16 bits and polynomial 0x1021. As nothing is done to the result at the end,
// data can be summed in pieces: pass the result for one piece as `initial` for the next. Null or
// empty input returns `initial`.
uint16_t crc16(const void* bytes, uint32_t count, uint16_t initial) {
    uint16_t crc = initial;
    if (bytes == nullptr) return crc;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// Starts from 7, which is also the result for no input; bytes 01 02 give 7 ^ 1 ^ 2 = 4. The order
// of the bytes makes no difference.
uint8_t xor_check(const void* bytes, uint32_t count) {
    uint8_t check = 7;
    if (bytes == nullptr) return check;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < count; ++i) check ^= p[i];
    return check;
}

// Characters that are no hex digits are skipped, even between the two digits of a pair: "1 2:3"
// gives 0x12 and 0x03. Conversion stops without a sign when `out` is full, so *out_count never
// exceeds out_capacity.
void hex_to_bytes(const char* text, uint32_t length, uint8_t* out, uint32_t out_capacity, uint32_t* out_count) {
    uint32_t written = 0;
    if (text != nullptr && out != nullptr) {
        int pending = -1;  // high digit waiting for its partner
        for (uint32_t i = 0; i < length && written < out_capacity; ++i) {
            const int digit = hex_digit_value(static_cast<uint8_t>(text[i]));
            if (digit < 0) continue;
            if (pending < 0) {
                pending = digit;
            } else {
                out[written++] = static_cast<uint8_t>(pending * 16 + digit);
                pending = -1;
            }
        }
        // A last single digit converts alone.
        if (pending >= 0 && written < out_capacity) out[written++] = static_cast<uint8_t>(pending);
    }
    if (out_count != nullptr) *out_count = written;
}

// Only the low 8 bits are looked at: 0x141 counts as 'A'.
bool is_hex_digit(uint32_t ch) { return hex_digit_value(static_cast<uint8_t>(ch & 0xFF)) >= 0; }

const char* gmt_text(uint64_t seconds_since_1970) {
    // The calendar part is made from the low 32 bits alone, while the number is printed in full.
    // 4294967296 gives "GMT (!STRIPPED)= 4294967296, Thu Jan  1 00:00:00 1970".
    const bool stripped = (seconds_since_1970 >> 32) != 0;
    char calendar[32];
    if (!format_calendar_time(static_cast<uint32_t>(seconds_since_1970), calendar, sizeof calendar)) {
        std::snprintf(calendar, sizeof calendar, "%s", NO_CALENDAR_TIME_TEXT);
    }
    std::snprintf(gmt_text_buffer, sizeof gmt_text_buffer, "GMT%s= %llu, %s", stripped ? " (!STRIPPED)" : "",
                  static_cast<unsigned long long>(seconds_since_1970), calendar);
    return gmt_text_buffer;
}
