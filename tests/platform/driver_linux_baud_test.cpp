// The rate a chip really runs at, by its divisor arithmetic, and what
// FT_SetBaudRate makes of it on a port of each chip type.
//
// This file reads the port's rate through termios2, whose kernel header
// clashes with the C library's <termios.h>: it includes no other.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/driver_linux_internal.h"
#include "platform/ftdi_driver.h"
#include "tests/platform/fake_ftdi_tree.h"

namespace {

namespace chip = linux_ftdi::chip;

// Checks baud rates at two levels. The first suite calls the pure arithmetic, chip_baud_rate for
// the rate a chip's divisor yields and baud_rate_close_enough for whether that is near enough to
// the rate asked for. The second goes through FT_Open and FT_SetBaudRate on a port in a fake
// device tree, whose device number selects the chip, and reads the rate back from the terminal
// with port_rate. The rates refused there are ones the first suite rejects for the same chip.
struct RateCase {
    const char* what;
    uint32_t type;
    // The tolerance is measured against this rate: 2912622 * 1.03 just reaches 3000000, while
    // 2912621 * 1.03 falls just short of it.
    uint32_t asked;
    uint32_t runs_at;  // 0: no divisor gives it
    bool accepted;     // within 3 %
};

class ChipRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(ChipRates, FollowTheChipsDivisor) {
    const RateCase& c = GetParam();
    EXPECT_EQ(linux_ftdi::chip_baud_rate(c.type, c.asked), c.runs_at);
    // Takes the expected rate from the table and not the result of the line above, so a fault in
    // one function does not hide or cause a failure in the other.
    EXPECT_EQ(linux_ftdi::baud_rate_close_enough(c.asked, c.runs_at), c.accepted);
}

// The divisor is the clock over the rate, rounded to a fraction the chip has. On the FT232R 921600
// gives 3.255, taken as 3.25, which runs at 923077. The FT232A lacks 3/8, so 1263158 goes from
// 2.375 to 2.25 and runs at 1333333, over 5 % off. At 183 baud the divisor would be 16393, more
// than the 16383 that fit in 14 bits, so the result is 0. A rate above the clock yields 9600 and
// is then rejected as too far off.
INSTANTIATE_TEST_SUITE_P(Divisors, ChipRates,
                         ::testing::Values(
                             // FT232B/R, FT2232C, FT-X: 3 MHz in eighths.
                             RateCase{"R_250000_is_3MHz_by_12", chip::FT232R, 250000, 250000, true},
                             RateCase{"R_115200_is_26", chip::FT232R, 115200, 115385, true},
                             RateCase{"R_9600", chip::FT232R, 9600, 9600, true},
                             RateCase{"R_921600_is_3_and_2_8ths", chip::FT232R, 921600, 923077, true},
                             RateCase{"R_1263158_is_2_and_3_8ths", chip::FT232R, 1263158, 1263158, true},
                             RateCase{"R_1043478_is_2_and_7_8ths", chip::FT232R, 1043478, 1043478, true},
                             RateCase{"R_800000_is_3_and_6_8ths", chip::FT232R, 800000, 800000, true},
                             RateCase{"R_3000000_divisor_1", chip::FT232R, 3000000, 3000000, true},
                             RateCase{"R_2000000_divisor_1_5", chip::FT232R, 2000000, 2000000, true},
                             RateCase{"R_2500000_divisor_1_25_not_taken", chip::FT232R, 2500000, 0, false},
                             RateCase{"R_2912622_just_within_3_percent", chip::FT232R, 2912622, 3000000, true},
                             RateCase{"R_2912621_just_beyond_3_percent", chip::FT232R, 2912621, 3000000, false},
                             RateCase{"R_3000001_falls_back_to_9600", chip::FT232R, 3000001, 9600, false},
                             RateCase{"R_184_lowest", chip::FT232R, 184, 184, true},
                             RateCase{"R_183_divisor_beyond_14_bits", chip::FT232R, 183, 0, false},
                             RateCase{"BM_250000", chip::FT232B, 250000, 250000, true},
                             RateCase{"2232C_250000", chip::FT2232C, 250000, 250000, true},
                             RateCase{"X_31250", chip::FT_X, 31250, 31250, true},
                             // FT232A: fractions 0, 1/8, 1/4, 1/2 only.
                             RateCase{"AM_250000", chip::FT232A, 250000, 250000, true},
                             RateCase{"AM_38400_is_78_and_1_8th", chip::FT232A, 38400, 38400, true},
                             RateCase{"AM_921600_is_3_and_a_quarter", chip::FT232A, 921600, 923077, true},
                             RateCase{"AM_3_8ths_become_a_quarter", chip::FT232A, 1263158, 1333333, false},
                             RateCase{"AM_7_8ths_round_up", chip::FT232A, 1043478, 1000000, false},
                             RateCase{"AM_6_8ths_become_a_half", chip::FT232A, 800000, 857143, false},
                             RateCase{"AM_3000000", chip::FT232A, 3000000, 3000000, true},
                             RateCase{"AM_has_no_divisor_1_5", chip::FT232A, 2000000, 0, false},
                             // H class: 12 MHz in eighths from 1200 baud up, 3 MHz below.
                             RateCase{"2232H_250000_is_12MHz_by_48", chip::FT2232H, 250000, 250000, true},
                             RateCase{"4232H_12000000_divisor_1", chip::FT4232H, 12000000, 12000000, true},
                             RateCase{"232H_8000000_divisor_1_5", chip::FT232H, 8000000, 8000000, true},
                             RateCase{"232H_10000000_divisor_1_25_not_taken", chip::FT232H, 10000000, 0, false},
                             RateCase{"232H_2500000_is_4_and_6_8ths", chip::FT232H, 2500000, 2526316, true},
                             RateCase{"232H_115200", chip::FT232H, 115200, 115246, true},
                             RateCase{"232H_1199_on_the_3MHz_clock", chip::FT232H, 1199, 1199, true},
                             RateCase{"232H_12000001_falls_back", chip::FT232H, 12000001, 9600, false},
                             RateCase{"232HP_6000000", chip::FT232HP, 6000000, 6000000, true},
                             RateCase{"4232HA_250000", chip::FT4232HA, 250000, 250000, true},
                             // SIO: a table; everything else is 9600.
                             RateCase{"SIO_115200", chip::FT8U100AX, 115200, 115200, true},
                             RateCase{"SIO_250000_falls_back", chip::FT8U100AX, 250000, 9600, false},
                             RateCase{"SIO_9600", chip::FT8U100AX, 9600, 9600, true},
                             // Unknown chip: no judgement.
                             RateCase{"unknown_chip", chip::UNKNOWN, 250000, 250000, true},
                             RateCase{"zero", chip::FT232R, 0, 0, false}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.what); });

// Opens the terminal a second time, which works because the rate belongs to the terminal and not
// to one descriptor. O_NOCTTY keeps it from becoming the controlling terminal of the test, and
// O_NONBLOCK keeps the open from waiting for a carrier. Returns 0 on failure, which matches no
// rate expected here.
uint32_t port_rate(const std::string& slave_path) {
    const int fd = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios2 tio{};
    // The order matters: ioctl is called only on a descriptor that was really opened.
    const bool ok = fd >= 0 && ioctl(fd, TCGETS2, &tio) == 0;
    if (fd >= 0) close(fd);
    // With termios2 this field holds the rate as a plain number, so rates without a B constant,
    // such as 250000, can be read back.
    return ok ? tio.c_ospeed : 0;
}

struct PortRateCase {
    const char* what;
    // The device number given to the fake port, from which the driver tells the chip type: 0x0600
    // behaves as an FT232R, 0x0700 as an FT2232H.
    uint16_t bcd;
    uint32_t asked;
    FT_STATUS status;
};

class PortRates : public ::testing::TestWithParam<PortRateCase> {};

// FT_SetBaudRate on a port of the chip: a rate the chip cannot come close
// to is refused before the port is touched, so the rate in force stays.
TEST_P(PortRates, AreJudgedByTheChipOfThePort) {
    const PortRateCase& c = GetParam();
    // Declared before the handle is opened and destroyed at the end of the test, after FT_Close,
    // so the port exists for as long as the driver uses it.
    fake_ftdi_tree tree;
    fake_ftdi_tree::port_config config;
    config.bcd_device = c.bcd;
    const size_t port = tree.add_port(config);
    FT_HANDLE h = nullptr;
    // Fatal, since the calls below need an open handle. Index 0 is the one port added above.
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    // Sets a known starting rate that none of the cases asks for, so a refused call can be seen to
    // have left the port alone.
    ASSERT_EQ(FT_SetBaudRate(h, 19200), FT_OK);
    EXPECT_EQ(FT_SetBaudRate(h, c.asked), c.status);
    // The port is given the rate asked for and not the one the divisor yields: 232H_2500000 reads
    // back 2500000, although that chip runs at 2526316.
    EXPECT_EQ(port_rate(tree.at(port).slave_path), c.status == FT_OK ? c.asked : 19200u);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

// The same rate can pass on one chip and fail on another. The FT232R has no divisor for 2500000,
// but the FT232H comes within about 1 %. For 800000 the FT232B uses 3.75 exactly, while the FT232A
// has to take 3.5 and ends up about 7 % off. The unknown device number is not judged, so its rate
// is accepted.
INSTANTIATE_TEST_SUITE_P(Chips, PortRates,
                         ::testing::Values(PortRateCase{"R_250000", 0x0600, 250000, FT_OK},
                                           PortRateCase{"R_12000000", 0x0600, 12000000, FT_INVALID_BAUD_RATE},
                                           PortRateCase{"R_2500000", 0x0600, 2500000, FT_INVALID_BAUD_RATE},
                                           PortRateCase{"2232H_12000000", 0x0700, 12000000, FT_OK},
                                           PortRateCase{"232H_2500000", 0x0900, 2500000, FT_OK},
                                           PortRateCase{"AM_800000", 0x0200, 800000, FT_INVALID_BAUD_RATE},
                                           PortRateCase{"BM_800000", 0x0400, 800000, FT_OK},
                                           PortRateCase{"SIO_250000", 0x0100, 250000, FT_INVALID_BAUD_RATE},
                                           PortRateCase{"unknown_250000", 0x2400, 250000, FT_OK}),
                         [](const ::testing::TestParamInfo<PortRateCase>& info) {
                             // The text becomes part of the test's name, so it has to be unique
                             // within the suite and made of letters, digits and underscores.
                             return std::string(info.param.what);
                         });

}  // namespace
