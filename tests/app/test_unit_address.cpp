// The unit address from the first argument: atoi's rules, clamped at the ends
// of the signed 32-bit range.
#include <gtest/gtest.h>

#include "app/cli/options.h"

namespace {

// Feeds each text in a table to parse_unit_address and compares the number that comes back, one
// test per row. The text goes into the failure message too, in quotes so that leading blanks show.
struct AddressCase {
    const char* text;
    int32_t expected;
};

class UnitAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(UnitAddress, ConvertsAsAtoiWithinRange) {
    EXPECT_EQ(parse_unit_address(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// One past either end gives that end: 2147483648 becomes 2147483647. In "- 3" the blank after the
// sign stops the conversion, so it gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, UnitAddress,
    testing::Values(AddressCase{"5", 5}, AddressCase{"12abc", 12}, AddressCase{"abc", 0}, AddressCase{"-3", -3},
                    AddressCase{"", 0}, AddressCase{"  \t42", 42}, AddressCase{"+7", 7}, AddressCase{"-", 0},
                    AddressCase{"- 3", 0}, AddressCase{"0x10", 0}, AddressCase{"2147483647", 2147483647},
                    AddressCase{"2147483648", 2147483647}, AddressCase{"99999999999999999999999", 2147483647},
                    AddressCase{"-2147483648", INT32_MIN}, AddressCase{"-2147483649", INT32_MIN},
                    AddressCase{"-99999999999999999999999", INT32_MIN}, AddressCase{"0004660", 4660}));

}  // namespace
