// Windows' names of serial ports: which texts name which port, and which
// name no port at all.
#include "platform/com_port_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct NameCase {
    const char* text;
    int number;  // -1: no port
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class ComPortName : public testing::TestWithParam<NameCase> {};

TEST_P(ComPortName, GivesThePortNumber) { EXPECT_EQ(com_port_number_of(GetParam().text), GetParam().number); }

const NameCase kNames[] = {
    {"COM3", 3},          {"com3", 3},     {"Com3", 3},       {"COM12", 12},       {"\\\\.\\COM12", 12},
    {"\\\\.\\com12", 12}, {"COM1", 1},     {"COM255", 255},   {"COM65535", 65535}, {"", -1},
    {"COM", -1},          {"COM0", -1},    {"COM03", -1},     {"COM65536", -1},    {"COM99999999999999999999", -1},
    {"COM3:", -1},        {" COM3", -1},   {"COM3 ", -1},     {"COM-3", -1},       {"COM+3", -1},
    {"\\\\?\\COM3", -1},  {"\\\\.\\", -1}, {"\\\\.COM3", -1}, {"LPT1", -1},        {"/dev/ttyUSB0", -1},
    {"CO", -1},
};
INSTANTIATE_TEST_SUITE_P(Table, ComPortName, testing::ValuesIn(kNames));

TEST(ComPortName, NoTextIsNoPort) { EXPECT_EQ(com_port_number_of(nullptr), -1); }

// The name of every number the driver can answer, and none for its -1.
TEST(ComPortName, NamesWhatTheDriverTells) {
    EXPECT_EQ(com_port_name(3), "COM3");
    EXPECT_EQ(com_port_name(COM_PORT_NUMBER_MAX), "COM65535");
    EXPECT_EQ(com_port_name(-1), "");
    EXPECT_EQ(com_port_name(0), "");
    EXPECT_EQ(com_port_name(COM_PORT_NUMBER_MAX + 1L), "");
    for (const long number : {1L, 9L, 10L, 256L, 4096L}) {
        EXPECT_EQ(com_port_number_of(com_port_name(number).c_str()), number) << number;
    }
}

}  // namespace
