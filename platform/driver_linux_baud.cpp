// The rate an FTDI chip really runs at for a rate asked of ftdi_sio.
//
// ftdi_sio turns the rate into a divisor of the chip's baud clock and writes
// the rate asked for back into the termios (9600 where it falls back), never
// the rate the divisor gives. This file works that rate out the way the
// chip divides, with the divisor ftdi_sio chooses for each chip type:
//
//  - SIO (FT8U100AX): a fixed table of rates; any other rate becomes 9600.
//  - FT232B/R, FT2232C, FT-X ("BM" class): 3 MHz baud clock (48 MHz / 16),
//    divisor n + k/8 with k = 0..7, n of 14 bits; rates above 3 MBaud fall
//    back to 9600.
//  - FT232A ("AM"): as BM, but only the fractions 0, 1/8, 1/4 and 1/2; an
//    x.875 divisor is rounded up to x+1, 3/8 becomes 1/4, 5/8 and 3/4 become 1/2.
//  - FT2232H, FT4232H, FT232H and the HP/HA chips: 12 MHz baud clock
//    (120 MHz with 10-bit sampling instead of 16) with the same eighths, for
//    rates from 1200 to 12 MBaud; below 1200 the BM arithmetic; above
//    12 MBaud the fallback to 9600.
//
// ftdi_sio picks the divisor nearest to the rate asked (older kernels cut it
// down instead, a difference of one eighth of a step). Divisors below 2 are
// not allowed except 1 (the whole clock, encoded 0) and 1.5 (encoded 1), and
// a divisor whose whole part exceeds 14 bits spills into the fraction bits:
// ftdi_sio does not guard against either, so they are refused here.
#include "platform/driver_linux_internal.h"

namespace linux_ftdi {

namespace {

constexpr uint32_t BM_CLOCK = 3000000;  // 48 MHz / 16
constexpr uint32_t H_CLOCK = 12000000;  // 120 MHz / 10
constexpr uint32_t BM_HIGHEST = 3000000;
constexpr uint32_t H_HIGHEST = 12000000;
constexpr uint32_t H_LOWEST = 1200;  // below it the H chips divide as a BM
constexpr uint32_t FALLBACK = 9600;
constexpr uint32_t MAX_WHOLE_DIVISOR = 0x3FFF;

uint64_t divide_nearest(uint64_t a, uint64_t b) { return (a + b / 2) / b; }

// The rate of a divisor given in eighths, or 0 when the chip takes no such
// divisor.
uint32_t rate_of_eighths(uint32_t clock, uint64_t eighths) {
    const uint64_t whole = eighths >> 3;
    const uint64_t fraction = eighths & 7;
    if (whole < 1 || whole > MAX_WHOLE_DIVISOR) return 0;
    if (whole == 1 && fraction != 0 && fraction != 4) return 0;
    return static_cast<uint32_t>(divide_nearest(static_cast<uint64_t>(clock) * 8, eighths));
}

uint32_t bm_rate(uint32_t baud) {
    if (baud > BM_HIGHEST) baud = FALLBACK;
    return rate_of_eighths(BM_CLOCK, divide_nearest(static_cast<uint64_t>(BM_CLOCK) * 8, baud));
}

uint32_t am_rate(uint32_t baud) {
    if (baud > BM_HIGHEST) baud = FALLBACK;
    uint64_t eighths = divide_nearest(static_cast<uint64_t>(BM_CLOCK) * 8, baud);
    if ((eighths & 7) == 7) ++eighths;
    static const uint8_t am_fraction[8] = {0, 1, 2, 2, 4, 4, 4, 0};
    eighths = (eighths & ~uint64_t{7}) | am_fraction[eighths & 7];
    // The AM knows the whole clock (divisor 1) but not 1.5.
    if ((eighths >> 3) == 1 && (eighths & 7) != 0) return 0;
    return rate_of_eighths(BM_CLOCK, eighths);
}

uint32_t h_rate(uint32_t baud) {
    if (baud > H_HIGHEST) return bm_rate(FALLBACK);
    if (baud < H_LOWEST) return bm_rate(baud);
    return rate_of_eighths(H_CLOCK, divide_nearest(static_cast<uint64_t>(H_CLOCK) * 8, baud));
}

uint32_t sio_rate(uint32_t baud) {
    static const uint32_t rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (uint32_t r : rates) {
        if (r == baud) return r;
    }
    return FALLBACK;
}

}  // namespace

uint32_t chip_baud_rate(uint32_t chip_type, uint32_t baud) {
    if (baud == 0) return 0;
    switch (chip_type) {
        case chip::FT8U100AX: return sio_rate(baud);
        case chip::FT232A: return am_rate(baud);
        case chip::FT232B:
        case chip::FT2232C:
        case chip::FT232R:
        case chip::FT_X: return bm_rate(baud);
        case chip::FT2232H:
        case chip::FT4232H:
        case chip::FT232H:
        case chip::FT2233HP:
        case chip::FT4233HP:
        case chip::FT2232HP:
        case chip::FT4232HP:
        case chip::FT233HP:
        case chip::FT232HP:
        case chip::FT4232HA: return h_rate(baud);
        default: return baud;
    }
}

bool baud_rate_close_enough(uint32_t asked, uint32_t actual) {
    if (asked == 0 || actual == 0) return false;
    const uint64_t diff = actual > asked ? actual - asked : asked - actual;
    return diff * 100 <= static_cast<uint64_t>(asked) * BAUD_TOLERANCE_PERCENT;
}

}  // namespace linux_ftdi
