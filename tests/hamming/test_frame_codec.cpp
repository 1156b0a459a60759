// The Hamming frame codec: frames on the wire, damage detection and the
// partial output of a refused frame.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "hamming/frame_codec.h"
#include "status/status_codes.h"

namespace {

using Frame = std::array<uint8_t, HAMMING_FRAME_SIZE>;
using Data = std::array<uint8_t, HAMMING_DATA_SIZE>;

// Pins the frame codec to literal wire bytes, then damages frames and checks the status and what
// was written before the refusal. In a frame of 22 bytes, bytes 0 and 1 are the start and type
// markers, bytes 2 to 17 carry the eight data bytes as two code bytes each, high half first, 18
// and 19 carry the checksum, and 20 and 21 end it. Outputs are filled with marker values
// beforehand, so that an unwanted write shows. The last tests check the code and decode tables, on
// which the damage statuses rest.
constexpr uint8_t UNTOUCHED = 0xA5;  // no data byte of the frames below
constexpr int32_t TYPE_UNTOUCHED = -7;

// "81 7E 00 ..." -> bytes.
std::vector<uint8_t> wire(const char* text) {
    std::vector<uint8_t> bytes;
    unsigned value = 0;
    int used = 0;
    // The %2x skips blanks and takes at most two hex digits, while %n reports the characters used,
    // blanks included, without adding to the return value. For "81 7E" the steps are 2 and then 3
    // characters. The loop ends at the end of the text or at the first thing that is not hex.
    while (std::sscanf(text, "%2x%n", &value, &used) == 1) {
        bytes.push_back(static_cast<uint8_t>(value));
        text += used;
    }
    return bytes;
}

Frame frame_of(const char* text) {
    const std::vector<uint8_t> bytes = wire(text);
    Frame frame{};
    EXPECT_EQ(bytes.size(), frame.size()) << text;
    // Both bounds are needed: the size check above does not stop the test, so a text of the wrong
    // length still gets here.
    for (std::size_t i = 0; i < frame.size() && i < bytes.size(); ++i) frame[i] = bytes[i];
    return frame;
}

Frame coded(uint32_t type, const Data& data) {
    Frame frame{};
    CodeFrame(type, data.data(), frame.data());
    return frame;
}

const Data SAMPLE_DATA = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
// The checksum is 7 plus the data bytes, modulo 256. Here the data add up to 0x438, which gives
// 0x43F and leaves 0x3F, sent as 1E for the 3 and FF for the F.
const char* const SAMPLE_FRAME = "81 7E 87 99 1E AA 2D 33 B4 4B CC D2 55 E1 66 78 FF 00 1E FF BD DB";

struct WireCase {
    uint32_t type;
    Data data;
    const char* frame;
};

class FrameOnTheWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(FrameOnTheWire, CodesAndDecodesBack) {
    const WireCase& c = GetParam();
    const Frame expected = frame_of(c.frame);
    EXPECT_EQ(coded(c.type, c.data), expected);

    Data data;
    data.fill(UNTOUCHED);
    int32_t type = TYPE_UNTOUCHED;
    EXPECT_EQ(DecodeFrame(expected.data(), data.data(), &type), VX_OK);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(type, static_cast<int32_t>(c.type));

    // Decodes again without the type argument, which callers may leave out.
    data.fill(UNTOUCHED);
    EXPECT_EQ(DecodeFrame(expected.data(), data.data()), VX_OK);
    EXPECT_EQ(data, c.data);
}

// The four frames with zero data differ in byte 1 alone and all end in the same checksum 7, coded
// 00 B4: the type is not part of the sum.
INSTANTIATE_TEST_SUITE_P(
    Vectors, FrameOnTheWire,
    ::testing::Values(WireCase{ASYNC, {}, "81 7E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 B4 BD DB"},
                      WireCase{ACK, {}, "81 E7 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 B4 BD DB"},
                      WireCase{INTRO, {}, "81 77 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 B4 BD DB"},
                      WireCase{REPLY, {}, "81 EE 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 B4 BD DB"},
                      WireCase{ASYNC, SAMPLE_DATA, SAMPLE_FRAME},
                      // Checksum 7 + 8 * 0xFF wraps to 0xFF.
                      WireCase{ASYNC,
                               {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                               "81 7E FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF BD DB"}));

TEST(CodeFrame, AsyncIsTheDefaultType) {
    Frame frame{};
    CodeFrame(SAMPLE_DATA.data(), frame.data());
    EXPECT_EQ(frame, frame_of(SAMPLE_FRAME));
}

TEST(CodeFrame, TypeOutsideOneToFourLeavesByteOneAlone) {
    for (uint32_t type : {0u, 5u, 0xFFFFFFFFu}) {
        Frame frame{};
        // A value that is no type marker, so both an overwrite and a clearing of byte 1 would
        // show. The rest of the frame must still be coded in full.
        frame[1] = 0x5A;
        CodeFrame(type, SAMPLE_DATA.data(), frame.data());
        Frame expected = frame_of(SAMPLE_FRAME);
        expected[1] = 0x5A;
        EXPECT_EQ(frame, expected) << type;
    }
}

TEST(FrameCodec, EveryDataByteValueRoundTripsInEveryPosition) {
    for (std::size_t position = 0; position < HAMMING_DATA_SIZE; ++position) {
        for (unsigned value = 0; value < 256; ++value) {
            Data data = SAMPLE_DATA;
            data[position] = static_cast<uint8_t>(value);
            const Frame frame = coded(ASYNC, data);
            Data decoded{};
            ASSERT_EQ(DecodeFrame(frame.data(), decoded.data()), VX_OK)
                << "position " << position << " value " << value;
            ASSERT_EQ(decoded, data);
        }
    }
}

TEST(FrameCodec, EverySingleBitFlipIsNoiseAndEveryDoubleFlipIsBadCode) {
    const Frame good = frame_of(SAMPLE_FRAME);
    // Bytes 2 to 19 are the code bytes; the markers around them have a status of their own. Code
    // bytes differ from each other in at least four bits, so one flip leaves a single nearest code
    // byte and counts as noise, while two flips land midway between code bytes and count as a bad
    // code.
    for (std::size_t pos = 2; pos <= 19; ++pos) {
        for (unsigned a = 0; a < 8; ++a) {
            Frame frame = good;
            frame[pos] ^= static_cast<uint8_t>(1u << a);
            Data data{};
            EXPECT_EQ(DecodeFrame(frame.data(), data.data()), VX_HAMMING_TERR_NOISE) << "byte " << pos << " bit " << a;
            for (unsigned b = a + 1; b < 8; ++b) {
                Frame twice = frame;
                twice[pos] ^= static_cast<uint8_t>(1u << b);
                EXPECT_EQ(DecodeFrame(twice.data(), data.data()), VX_HAMMING_TERR_BAD_CODE)
                    << "byte " << pos << " bits " << a << "," << b;
            }
        }
    }
}

// A received frame changed by a list of byte edits.
struct Edit {
    std::size_t pos;
    uint8_t flip;      // XOR mask, used when set is false
    bool set = false;  // replace the byte by value
    uint8_t value = 0;
};

Edit flip(std::size_t pos, uint8_t mask) { return Edit{pos, mask}; }
Edit put(std::size_t pos, uint8_t value) { return Edit{pos, 0, true, value}; }

struct DamageCase {
    const char* what;
    std::vector<Edit> edits;
    uint32_t status;
    // Data byte k comes from frame bytes 2 + 2k and 3 + 2k, and writing stops at the first pair
    // with damage. Damage in byte 9 belongs to data byte 3, so bytes 0 to 2 are written and the
    // count is 3.
    std::size_t bytes_written;  // data bytes 0..n-1 written, the rest untouched
    Data written;               // what the written bytes hold
};

class DamagedFrame : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFrame, IsRefusedWithItsStatusAndPartialOutput) {
    const DamageCase& c = GetParam();
    Frame frame = frame_of(SAMPLE_FRAME);
    for (const Edit& e : c.edits) frame[e.pos] = e.set ? e.value : frame[e.pos] ^ e.flip;

    Data data;
    data.fill(UNTOUCHED);
    int32_t type = TYPE_UNTOUCHED;
    EXPECT_EQ(DecodeFrame(frame.data(), data.data(), &type), c.status) << c.what;
    for (std::size_t k = 0; k < HAMMING_DATA_SIZE; ++k) {
        const uint8_t expected = k < c.bytes_written ? c.written[k] : UNTOUCHED;
        EXPECT_EQ(data[k], expected) << c.what << ": data byte " << k;
    }
    // The type is left alone on every refusal, even when all eight data bytes have been written.
    EXPECT_EQ(type, TYPE_UNTOUCHED) << c.what;
}

// The sample with its last byte read as DE, the result of copying the code bytes 66 78 over FF 00.
// The data sum falls by 0x12, so the checksum sent no longer fits.
const Data DATA_7_DE = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xDE};

// When two code bytes are damaged, the earlier one decides the status, as the cases for bytes 8
// and 9 show in both orders. Three flips can pass for one: 1E with mask 07 becomes 19, a single
// bit from 99, and so reads as noise. Four flips can make a valid code byte, such as 00 turned
// into 87, and then only the checksum catches it: the data sum gives 0x40 against the 0x3F sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFrame,
    ::testing::Values(
        DamageCase{"one bit in byte 2", {flip(2, 0x01)}, VX_HAMMING_TERR_NOISE, 0, SAMPLE_DATA},
        DamageCase{"two bits in byte 9", {flip(9, 0x03)}, VX_HAMMING_TERR_BAD_CODE, 3, SAMPLE_DATA},
        DamageCase{
            "one bit in byte 8, two in byte 9", {flip(8, 0x10), flip(9, 0x03)}, VX_HAMMING_TERR_NOISE, 3, SAMPLE_DATA},
        DamageCase{"two bits in byte 8, one in byte 9",
                   {flip(8, 0x30), flip(9, 0x01)},
                   VX_HAMMING_TERR_BAD_CODE,
                   3,
                   SAMPLE_DATA},
        DamageCase{"three bits in byte 4 read as one", {flip(4, 0x07)}, VX_HAMMING_TERR_NOISE, 1, SAMPLE_DATA},
        DamageCase{"bytes 16, 17 replaced by bytes 14, 15",
                   {put(16, 0x66), put(17, 0x78)},
                   VX_HAMMING_TERR_BAD_SUM,
                   8,
                   DATA_7_DE},
        DamageCase{"four bits in byte 17 make another code byte",
                   {put(17, 0x87)},
                   VX_HAMMING_TERR_BAD_SUM,
                   8,
                   {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1}},
        DamageCase{"one bit in byte 18", {flip(18, 0x80)}, VX_HAMMING_TERR_NOISE, 8, SAMPLE_DATA},
        DamageCase{"two bits in byte 19", {flip(19, 0x41)}, VX_HAMMING_TERR_BAD_CODE, 8, SAMPLE_DATA},
        DamageCase{"byte 20 is BC", {put(20, 0xBC)}, VX_HAMMING_TERR_BAD_FRAME, 0, SAMPLE_DATA},
        DamageCase{"byte 21 is BD", {put(21, 0xBD)}, VX_HAMMING_TERR_BAD_FRAME, 0, SAMPLE_DATA},
        DamageCase{"byte 0 is 80", {put(0, 0x80)}, VX_HAMMING_TERR_BAD_FRAME, 0, SAMPLE_DATA},
        DamageCase{"byte 1 is 00", {put(1, 0x00)}, VX_HAMMING_TERR_BAD_FRAME, 0, SAMPLE_DATA},
        DamageCase{"byte 1 is the start byte", {put(1, 0x81)}, VX_HAMMING_TERR_BAD_FRAME, 0, SAMPLE_DATA},
        DamageCase{"markers are tested before code bytes",
                   {flip(2, 0x03), put(21, 0x00)},
                   VX_HAMMING_TERR_BAD_FRAME,
                   0,
                   SAMPLE_DATA}));

TEST(DecodeFrame, ReportsEachFrameType) {
    const std::pair<uint8_t, int32_t> types[] = {{0x7E, ASYNC}, {0x77, INTRO}, {0xE7, ACK}, {0xEE, REPLY}};
    for (const auto& [byte, index] : types) {
        Frame frame = frame_of(SAMPLE_FRAME);
        // Byte 1 can be swapped without recoding the frame, because the checksum does not cover
        // the type.
        frame[1] = byte;
        Data data{};
        int32_t type = TYPE_UNTOUCHED;
        EXPECT_EQ(DecodeFrame(frame.data(), data.data(), &type), VX_OK);
        EXPECT_EQ(type, index);
        EXPECT_EQ(data, SAMPLE_DATA);
    }
}

// Type bytes must match exactly: 7F is one bit away from 7E and is still unknown, not corrected.
TEST(GetFrameType, LooksAtByteOneAlone) {
    const std::pair<uint8_t, int32_t> cases[] = {{0x7E, ASYNC},
                                                 {0x77, INTRO},
                                                 {0xE7, ACK},
                                                 {0xEE, REPLY},
                                                 {0x00, FRAME_TYPE_UNKNOWN},
                                                 {0x81, FRAME_TYPE_UNKNOWN},
                                                 {0x7F, FRAME_TYPE_UNKNOWN},
                                                 {0xFF, FRAME_TYPE_UNKNOWN}};
    for (const auto& [byte, index] : cases) {
        Frame frame{};  // nothing else of a frame
        frame[1] = byte;
        EXPECT_EQ(GetFrameType(frame.data()), index) << int(byte);
    }
}

// ---- The code and its tables ---------------------------------------------

TEST(CodeTable, IsTheExtendedHammingCode) {
    const uint8_t expected[16] = {0x00, 0x87, 0x99, 0x1E, 0xAA, 0x2D, 0x33, 0xB4,
                                  0x4B, 0xCC, 0xD2, 0x55, 0xE1, 0x66, 0x78, 0xFF};
    for (unsigned n = 0; n < 16; ++n) EXPECT_EQ(hamming_code_table[n], expected[n]) << n;
    for (unsigned a = 0; a < 16; ++a) {
        for (unsigned b = a + 1; b < 16; ++b) {
            // A distance of four between any two code bytes is what lets the decoder tell one
            // wrong bit from two.
            EXPECT_GE(std::popcount(unsigned(hamming_code_table[a] ^ hamming_code_table[b])), 4);
        }
    }
}

TEST(DecodeTable, KindsOfEntries) {
    int code_bytes = 0, one_wrong = 0, two_wrong = 0;
    for (unsigned v = 0; v < 256; ++v) {
        // An entry holds the decoded half byte in its low four bits, 0x80 for one wrong bit and
        // 0x40 for two. Bits 4 and 5 stay clear, and the two flags never occur together.
        const uint8_t entry = hamming_decode_table[v];
        EXPECT_EQ(entry & 0x30, 0) << v;
        EXPECT_NE(entry & 0xC0, 0xC0) << v;
        if (entry & HAMMING_ONE_BIT_WRONG) {
            ++one_wrong;
        } else if (entry & HAMMING_TWO_BITS_WRONG) {
            ++two_wrong;
        } else {
            ++code_bytes;
        }
    }
    // Each of the 16 code bytes has 8 neighbours one bit away, none of them shared, which makes
    // 128. The remaining 256 - 16 - 128 = 112 values are two bits from a code byte, so no value
    // falls outside the three kinds.
    EXPECT_EQ(code_bytes, 16);
    EXPECT_EQ(one_wrong, 128);
    EXPECT_EQ(two_wrong, 112);
}

TEST(DecodeTable, AgreesWithTheCodeTable) {
    for (unsigned n = 0; n < 16; ++n) {
        const uint8_t c = hamming_code_table[n];
        EXPECT_EQ(hamming_decode_table[c], n);
        for (unsigned a = 0; a < 8; ++a) {
            const uint8_t once = static_cast<uint8_t>(c ^ (1u << a));
            EXPECT_EQ(hamming_decode_table[once], HAMMING_ONE_BIT_WRONG | n) << int(once);
            for (unsigned b = a + 1; b < 8; ++b) {
                const uint8_t twice = static_cast<uint8_t>(once ^ (1u << b));
                // Only the flags are compared, since the nearest code byte is not unique here. 03
                // is two bits from 00 but also from 87, and its entry 41 carries the 1 of the
                // latter.
                EXPECT_EQ(hamming_decode_table[twice] & 0xC0, HAMMING_TWO_BITS_WRONG) << int(twice);
            }
        }
    }
}

TEST(DecodeTable, TellingRows) {
    // The row for 07 shows the limit of the code: it is three bits from 00 but one bit from 87, so
    // it reads as a 1 with one wrong bit.
    const std::pair<uint8_t, uint8_t> rows[] = {{0x00, 0x00}, {0x87, 0x01}, {0xFF, 0x0F}, {0x01, 0x80}, {0x07, 0x81},
                                                {0xFE, 0x8F}, {0x03, 0x41}, {0x81, 0x40}, {0x7E, 0x4F}, {0x77, 0x4F},
                                                {0xE7, 0x4D}, {0xEE, 0x4D}, {0xBD, 0x45}, {0xDB, 0x48}};
    for (const auto& [received, entry] : rows) {
        EXPECT_EQ(hamming_decode_table[received], entry) << std::hex << int(received);
    }
}

// Two bits of distance mean that a single flipped bit can turn neither a code byte into a marker
// nor a marker into a code byte. For example, 81 and 87 differ in exactly two bits. A marker value
// standing where a code byte belongs is therefore refused as two wrong bits, not taken for noise.
TEST(MarkerBytes, AreTwoBitsFromEveryCodeByte) {
    const uint8_t markers[] = {FRAME_START,         FRAME_TYPE_BYTE_ASYNC, FRAME_TYPE_BYTE_INTRO,
                               FRAME_TYPE_BYTE_ACK, FRAME_TYPE_BYTE_REPLY, FRAME_END_1,
                               FRAME_END_2};
    for (uint8_t marker : markers) {
        for (unsigned n = 0; n < 16; ++n) {
            EXPECT_GE(std::popcount(unsigned(marker ^ hamming_code_table[n])), 2) << std::hex << int(marker);
        }
        EXPECT_NE(hamming_decode_table[marker] & HAMMING_TWO_BITS_WRONG, 0);
    }
}

}  // namespace
