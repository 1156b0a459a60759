// Diagnostic text helpers and checksums.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "status/diagnostics.h"

namespace {

// The customary test input for CRC routines, so the results expected below can be compared with
// published check values.
constexpr char CHECK_TEXT[] = "123456789";
// Nine characters: sizeof counts the terminator too, and feeding that extra zero byte in would
// change the checksums.
constexpr uint32_t CHECK_TEXT_SIZE = sizeof CHECK_TEXT - 1;

// One dump and its expected text. A trim whose low byte is not zero drops the colon after the last
// byte, so n bytes give 3n characters without it and 3n - 1 with it.
struct DumpCase {
    std::vector<uint8_t> bytes;
    uint32_t trim;
    const char* text;
};

class HexDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(HexDump, Text) {
    const DumpCase& c = GetParam();
    EXPECT_STREQ(hex_dump(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.trim), c.text);
}

// Flag 0x100 has a low byte of zero, so the colon stays; 0x180 leaves 0x80, so it goes. With no
// bytes there is no colon to drop, and both flags give the empty text.
INSTANTIATE_TEST_SUITE_P(Cases, HexDump,
                         ::testing::Values(DumpCase{{0x55, 0x06, 0xAA}, 0, "55:06:AA:"},
                                           DumpCase{{0x55, 0x06, 0xAA}, 1, "55:06:AA"}, DumpCase{{0x0A}, 0, "0A:"},
                                           DumpCase{{0x0A}, 1, "0A"}, DumpCase{{}, 0, ""}, DumpCase{{}, 1, ""},
                                           // Only the low 8 bits of the flag count.
                                           DumpCase{{0xFF}, 0x100, "FF:"}, DumpCase{{0xFF}, 0x180, "FF"}));

TEST(HexDumpBuffer, NextCallOverwritesInPlace) {
    const uint8_t first[] = {0x01, 0x02, 0x03, 0x04};
    const uint8_t second[] = {0xBE};
    const char* a = hex_dump(first, sizeof first, 0);
    const char* b = hex_dump(second, sizeof second, 0);
    // Compares the two addresses, not the texts: a caller that needs an earlier dump must copy it
    // before the next call.
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "BE:");
}

TEST(HexDumpBuffer, LongRunIsCutToWhatTheBufferHolds) {
    std::vector<uint8_t> bytes(4000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    // Copied into a string because the second call below reuses the buffer.
    const std::string text = hex_dump(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    // The last byte shown is number 340, so 341 bytes fit and give 1023 characters. Its value is
    // 340 - 256 = 84, which is 0x54.
    EXPECT_EQ(text.size(), 3u * HEX_DUMP_MAX_BYTES);
    EXPECT_LT(text.size(), HEX_DUMP_BUFFER_SIZE);
    EXPECT_EQ(text.substr(0, 9), "00:01:02:");
    EXPECT_EQ(text.substr(text.size() - 3), "54:");  // byte 340

    // The length claims far more than the 4000 bytes there are, so the cut must come before any
    // byte past the limit is read. Three times this length would also wrap in 32 bits, to
    // 0xFFFFFFFD.
    const std::string trimmed = hex_dump(bytes.data(), 0xFFFFFFFFu, 1);
    EXPECT_EQ(trimmed.size(), 3u * HEX_DUMP_MAX_BYTES - 1);
    EXPECT_EQ(trimmed.substr(trimmed.size() - 3), ":54");
}

TEST(HexDumpBuffer, MissingBytesGiveTheEmptyText) { EXPECT_STREQ(hex_dump(nullptr, 10, 0), ""); }

TEST(Checksums, CheckValues) {
    EXPECT_EQ(crc8(CHECK_TEXT, CHECK_TEXT_SIZE), 0xF7);
    EXPECT_EQ(crc16(CHECK_TEXT, CHECK_TEXT_SIZE, 0xFFFF), 0x29B1);
    EXPECT_EQ(crc16(CHECK_TEXT, CHECK_TEXT_SIZE, 0x0000), 0x31C3);
    // With no input the start value comes back: 0xFF for crc8, and for crc16 whatever the caller
    // passed.
    EXPECT_EQ(crc8(CHECK_TEXT, 0), 0xFF);
    EXPECT_EQ(crc16(CHECK_TEXT, 0, 0x1234), 0x1234);
}

// The check starts from 0x07, not from zero. A single 0x07 therefore cancels to 0x00, the run
// folds to 0x87 and gives 0x80, and no bytes leave 0x07.
TEST(Checksums, XorCheck) {
    const uint8_t seven[] = {0x07};
    const uint8_t run[] = {0x01, 0x02, 0x04, 0x80};
    EXPECT_EQ(xor_check(seven, sizeof seven), 0x00);
    EXPECT_EQ(xor_check(run, sizeof run), 0x07 ^ 0x87);
    EXPECT_EQ(xor_check(run, 0), 0x07);
}

struct HexTextCase {
    const char* text;
    std::vector<uint8_t> bytes;
};

class HexToBytes : public ::testing::TestWithParam<HexTextCase> {};

TEST_P(HexToBytes, KeepsOnlyHexDigits) {
    const HexTextCase& c = GetParam();
    uint8_t out[16];
    // The fill lets the last check see a write just past the counted bytes.
    std::memset(out, 0xEE, sizeof out);
    // A count no case expects, so a call that leaves it unset fails, even for the empty text.
    uint32_t count = 99;
    hex_to_bytes(c.text, static_cast<uint32_t>(std::strlen(c.text)), out, sizeof out, &count);
    // Must stop the test here: the count is used as an index into the 16 bytes of out below.
    ASSERT_EQ(count, c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(out, out + count), c.bytes);
    EXPECT_EQ(out[count], 0xEE);
}

// Digits pair up across whatever is skipped: in "x1y2z3" the 1 and 2 make 0x12, and the 3 left
// over becomes 0x03.
INSTANTIATE_TEST_SUITE_P(Cases, HexToBytes,
                         ::testing::Values(HexTextCase{"0A1b2C", {0x0A, 0x1B, 0x2C}},
                                           HexTextCase{"de:ad be-EF!", {0xDE, 0xAD, 0xBE, 0xEF}},
                                           HexTextCase{"x1y2z3", {0x12, 0x03}},  // a last single digit alone
                                           HexTextCase{"F", {0x0F}}, HexTextCase{"ghij GHIJ", {}},
                                           HexTextCase{"", {}}));

// Sixteen digits would make eight bytes, but the capacity of 3 ends the output there and the other
// bytes keep their fill.
TEST(HexToBytesBounds, StopsAtTheCapacity) {
    const char text[] = "0102030405060708";
    uint8_t out[6];
    std::memset(out, 0xEE, sizeof out);
    uint32_t count = 0;
    hex_to_bytes(text, sizeof text - 1, out, 3, &count);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0xEE, 0xEE, 0xEE}));

    // An odd last digit does not slip past a full buffer either.
    hex_to_bytes("12345", 5, out, 2, &count);
    // 0x12 and 0x34 fill both places, so the 5 is dropped. The count is set anew, not added to the
    // earlier 3.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[2], 0x03);  // still the earlier content
}

TEST(HexToBytesBounds, LengthLimitsTheText) {
    uint8_t out[4] = {};
    uint32_t count = 0;
    // The length counts characters, not bytes: four of them give AA and BB, and CC is left out.
    hex_to_bytes("AABBCC", 4, out, sizeof out, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[1], 0xBB);
}

TEST(HexToBytesBounds, MissingInputsGiveCountZero) {
    uint8_t out[4] = {};
    // Set to 7 again before each call, so that a zero can only come from the call itself.
    uint32_t count = 7;
    hex_to_bytes(nullptr, 4, out, sizeof out, &count);
    EXPECT_EQ(count, 0u);
    count = 7;
    hex_to_bytes("AABB", 4, nullptr, 4, &count);
    EXPECT_EQ(count, 0u);
    count = 7;
    hex_to_bytes("AABB", 0, out, sizeof out, &count);
    EXPECT_EQ(count, 0u);
    count = 7;
    hex_to_bytes("AABB", 4, out, 0, &count);
    EXPECT_EQ(count, 0u);
    hex_to_bytes("AABB", 4, out, sizeof out, nullptr);  // no counter: no crash
    EXPECT_EQ(out[0], 0xAA);
}

TEST(IsHexDigit, AllByteValues) {
    // The counter is wider than a byte so that the loop can reach 256 and end.
    for (uint32_t ch = 0; ch < 256; ++ch) {
        const bool expected = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
        EXPECT_EQ(is_hex_digit(ch), expected) << ch;
    }
    EXPECT_TRUE(is_hex_digit(0x100 + 'a'));  // only the low 8 bits count
    EXPECT_FALSE(is_hex_digit(0x100 + 'g'));
}

TEST(GmtText, Values) {
    EXPECT_STREQ(gmt_text(0), "GMT= 0, Thu Jan  1 00:00:00 1970");
    EXPECT_STREQ(gmt_text(1700000000), "GMT= 1700000000, Tue Nov 14 22:13:20 2023");
    // Upper bits set: only the low 32 bits are converted, the whole value shown.
    EXPECT_STREQ(gmt_text(0x100000000ull + 86400), "GMT (!STRIPPED)= 4295053696, Fri Jan  2 00:00:00 1970");
}

TEST(GmtText, ExtremeValuesStayWithinTheText) {
    // The middle two values lie on either side of the signed 32-bit limit.
    const uint64_t extremes[] = {0xFFFFFFFFull, 0x7FFFFFFFull, 0x80000000ull, std::numeric_limits<uint64_t>::max()};
    for (uint64_t value : extremes) {
        const std::string text = gmt_text(value);
        EXPECT_EQ(text.rfind("GMT", 0), 0u) << text;
        // The longest parts added up: 17 for the prefix with its mark, 20 digits, 2 for the comma
        // and blank, 24 for the calendar text.
        EXPECT_LE(text.size(), 17u + 20u + 2u + 24u) << text;
    }
    // The low 32 bits, all set, are a date in 2106, which a signed 32-bit time_t cannot hold;
    // there the fallback text is expected.
    if constexpr (sizeof(std::time_t) > 4) {
        EXPECT_STREQ(gmt_text(std::numeric_limits<uint64_t>::max()),
                     "GMT (!STRIPPED)= 18446744073709551615, Sun Feb  7 06:28:15 2106");
    } else {
        EXPECT_STREQ(gmt_text(0xFFFFFFFFull), "GMT= 4294967295, (no calendar time)");
    }
}

}  // namespace
