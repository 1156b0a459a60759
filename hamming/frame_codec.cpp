// The Hamming frame codec: 8 data bytes to a 22-byte frame and back.
#include "hamming/frame_codec.h"

#include <array>
#include <cstddef>

#include "hamming/protocol_names.h"
#include "status/status_codes.h"
#include "status/trace.h"

namespace {

constexpr int TRACE_LEVEL_FRAME = 11;

// Frame layout.
constexpr std::size_t FRAME_TYPE_POS = 1;
constexpr std::size_t FRAME_CODE_POS = 2;       // first code byte
// The 8 data bytes take two code bytes each, positions 2 to 17, so the checksum pair follows at 18
// and 19.
constexpr std::size_t FRAME_CHECKSUM_POS = 18;  // code bytes of the checksum byte
constexpr std::size_t FRAME_END_1_POS = 20;
constexpr std::size_t FRAME_END_2_POS = 21;
// Both directions start the sum here, so eight zero bytes have the checksum 0x07, sent as 0x00
// 0xB4.
constexpr uint8_t CHECKSUM_SEED = 7;

// Extended Hamming (8,4): bits 0-6 hold the (7,4) code word with Hamming
// position n at bit n - 1 (data d0..d3 at positions 3, 5, 6, 7), bit 7 makes
// the number of set bits even.
constexpr uint8_t encode_nibble(uint8_t nibble) {
    const unsigned d0 = nibble & 1u;
    const unsigned d1 = (nibble >> 1) & 1u;
    const unsigned d2 = (nibble >> 2) & 1u;
    const unsigned d3 = (nibble >> 3) & 1u;
    // Nibble 1 sets only d0, which enters both of the first two check bits and its own place:
    // 0x07. That is three set bits, so the parity step below makes it 0x87.
    unsigned code = ((d0 ^ d1 ^ d3) << 0) | ((d0 ^ d2 ^ d3) << 1) | (d0 << 2) | ((d1 ^ d2 ^ d3) << 3) | (d1 << 4) |
                    (d2 << 5) | (d3 << 6);
    unsigned ones = 0;
    for (unsigned v = code; v != 0; v >>= 1) ones += v & 1u;
    if (ones & 1u) code |= 0x80u;
    return static_cast<uint8_t>(code);
}

// Picks the data bits 2, 4, 5 and 6 and ignores the check bits, so the result is meaningful only
// for a valid or already corrected code byte.
constexpr uint8_t nibble_of(uint8_t code_byte) {
    return static_cast<uint8_t>(((code_byte >> 2) & 1u) | (((code_byte >> 4) & 1u) << 1) |
                                (((code_byte >> 5) & 1u) << 2) | (((code_byte >> 6) & 1u) << 3));
}

constexpr std::array<uint8_t, 16> make_code_table() {
    std::array<uint8_t, 16> table{};
    for (unsigned n = 0; n < 16; ++n) table[n] = encode_nibble(static_cast<uint8_t>(n));
    return table;
}

// One entry per received byte: its nibble, with HAMMING_ONE_BIT_WRONG when
// one bit is wrong (nibble of the corrected byte) or HAMMING_TWO_BITS_WRONG
// when two are (nibble after flipping the bit the syndrome names).
constexpr uint8_t decode_entry(uint8_t received) {
    unsigned syndrome = 0;
    for (unsigned bit = 0; bit < 7; ++bit) {
        // XOR of the positions of all set bits among the lower seven. It is 0 for a (7,4) code
        // word, and after a single flip there it equals the position of the flipped bit.
        if ((received >> bit) & 1u) syndrome ^= bit + 1;
    }
    unsigned ones = 0;
    for (unsigned v = received; v != 0; v >>= 1) ones += v & 1u;
    const bool parity_odd = (ones & 1u) != 0;

    if (syndrome == 0 && !parity_odd) return nibble_of(received);
    // A zero syndrome with odd parity means that the parity bit itself is wrong. 0x07 has syndrome
    // 1 ^ 2 ^ 3 = 0 and three set bits, so bit 7 is flipped to give 0x87 and the entry becomes
    // 0x81.
    const unsigned flip_bit = syndrome != 0 ? syndrome - 1 : 7;
    const uint8_t flipped = static_cast<uint8_t>(received ^ (1u << flip_bit));
    if (parity_odd) return static_cast<uint8_t>(HAMMING_ONE_BIT_WRONG | nibble_of(flipped));
    // Even parity with a nonzero syndrome means two flips, and the nibble is then no reliable
    // correction. 0x03 has syndrome 1 ^ 2 = 3; flipping bit 2 gives 0x07, hence the entry 0x41.
    return static_cast<uint8_t>(HAMMING_TWO_BITS_WRONG | nibble_of(flipped));
}

constexpr std::array<uint8_t, 256> make_decode_table() {
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) table[v] = decode_entry(static_cast<uint8_t>(v));
    return table;
}

constexpr std::array<uint8_t, 16> CODE_TABLE = make_code_table();
constexpr std::array<uint8_t, 256> DECODE_TABLE = make_decode_table();

// Pins the bytes that go over the line, so a change in encode_nibble that alters the code fails to
// compile.
static_assert(CODE_TABLE == std::array<uint8_t, 16>{0x00, 0x87, 0x99, 0x1E, 0xAA, 0x2D, 0x33, 0xB4, 0x4B, 0xCC, 0xD2,
                                                    0x55, 0xE1, 0x66, 0x78, 0xFF},
              "code table of the extended Hamming (8,4) code");
// The rows cover clean bytes, a single wrong bit in either the lower seven or the parity bit, and
// two wrong bits with and without the parity bit among them.
static_assert(DECODE_TABLE[0x00] == 0x00 && DECODE_TABLE[0x87] == 0x01 && DECODE_TABLE[0xFF] == 0x0F &&
                  DECODE_TABLE[0x01] == 0x80 && DECODE_TABLE[0x07] == 0x81 && DECODE_TABLE[0xFE] == 0x8F &&
                  DECODE_TABLE[0x03] == 0x41 && DECODE_TABLE[0x81] == 0x40,
              "decode table rows");

uint8_t type_byte_of(uint32_t type) {
    switch (type) {
        case ASYNC: return FRAME_TYPE_BYTE_ASYNC;
        case INTRO: return FRAME_TYPE_BYTE_INTRO;
        case ACK: return FRAME_TYPE_BYTE_ACK;
        case REPLY: return FRAME_TYPE_BYTE_REPLY;
        default: return 0;
    }
}

}  // namespace

// The exported tables are the compile-time tables above, element for element.
#define TARVO_CODEC_ROW4(table, i) table[i], table[i + 1], table[i + 2], table[i + 3]
#define TARVO_CODEC_ROW16(table, i)                                                             \
    TARVO_CODEC_ROW4(table, i), TARVO_CODEC_ROW4(table, i + 4), TARVO_CODEC_ROW4(table, i + 8), \
        TARVO_CODEC_ROW4(table, i + 12)
#define TARVO_CODEC_ROW64(table, i)                                                                  \
    TARVO_CODEC_ROW16(table, i), TARVO_CODEC_ROW16(table, i + 16), TARVO_CODEC_ROW16(table, i + 32), \
        TARVO_CODEC_ROW16(table, i + 48)

// The header declares plain arrays, which cannot be initialised from a std::array as a whole, so
// the macros spell out each element.
const uint8_t hamming_code_table[16] = {TARVO_CODEC_ROW16(CODE_TABLE, 0)};
const uint8_t hamming_decode_table[256] = {TARVO_CODEC_ROW64(DECODE_TABLE, 0), TARVO_CODEC_ROW64(DECODE_TABLE, 64),
                                           TARVO_CODEC_ROW64(DECODE_TABLE, 128), TARVO_CODEC_ROW64(DECODE_TABLE, 192)};

#undef TARVO_CODEC_ROW64
#undef TARVO_CODEC_ROW16
#undef TARVO_CODEC_ROW4

// Reads 8 bytes from data and writes into a 22-byte frame while still reading, so the two buffers
// must not overlap. With a type outside the known range byte 1 keeps the caller's value; SendFrame
// passes a zeroed frame, which DecodeFrame would then refuse.
void CodeFrame(uint32_t type, const uint8_t* data, uint8_t* frame) {
    frame[0] = FRAME_START;
    // Byte 1 is left alone for a type index outside 1 to 4.
    if (type >= ASYNC && type <= REPLY) frame[FRAME_TYPE_POS] = type_byte_of(type);
    frame[FRAME_END_1_POS] = FRAME_END_1;
    frame[FRAME_END_2_POS] = FRAME_END_2;

    uint8_t checksum = CHECKSUM_SEED;
    for (std::size_t k = 0; k < HAMMING_DATA_SIZE; ++k) {
        // The high nibble goes first: data byte 0x1E becomes 0x87 0x78.
        frame[FRAME_CODE_POS + 2 * k] = CODE_TABLE[data[k] >> 4];
        frame[FRAME_CODE_POS + 2 * k + 1] = CODE_TABLE[data[k] & 0x0F];
        // The sum is kept modulo 256: a single 0xFF among zeros gives 7 + 255 = 262, stored as 6.
        checksum = static_cast<uint8_t>(checksum + data[k]);
    }
    frame[FRAME_CHECKSUM_POS] = CODE_TABLE[checksum >> 4];
    frame[FRAME_CHECKSUM_POS + 1] = CODE_TABLE[checksum & 0x0F];

    if (trace_on(TRACE_LEVEL_FRAME)) {
        trace(TRACE_LEVEL_FRAME, "CodeFrame(%s)(%s)= ", TypeByteName(frame[FRAME_TYPE_POS]), CommandCodeName(data[0]));
        trace_bytes(TRACE_LEVEL_FRAME, data, HAMMING_DATA_SIZE);
    }
}

void CodeFrame(const uint8_t* data, uint8_t* frame) { CodeFrame(ASYNC, data, frame); }

// Data bytes are stored as their pairs pass, so a refused frame may leave data partly written, and
// after a bad sum all eight are new. Callers may use data only after VX_OK.
uint32_t DecodeFrame(const uint8_t* frame, uint8_t* data, int32_t* type) {
    const int32_t frame_type = GetFrameType(frame);
    // The markers carry no error code and must match exactly. They are checked before any write,
    // so a bad frame leaves data untouched.
    if (frame[0] != FRAME_START || frame_type == FRAME_TYPE_UNKNOWN || frame[FRAME_END_1_POS] != FRAME_END_1 ||
        frame[FRAME_END_2_POS] != FRAME_END_2) {
        return VX_HAMMING_TERR_BAD_FRAME;
    }

    uint8_t sum = CHECKSUM_SEED;
    // The bound is inclusive: the ninth pass, k = 8, decodes the checksum pair at positions 18 and
    // 19.
    for (std::size_t k = 0; k <= HAMMING_DATA_SIZE; ++k) {
        const uint8_t high = DECODE_TABLE[frame[FRAME_CODE_POS + 2 * k]];
        if (high & HAMMING_TWO_BITS_WRONG) return VX_HAMMING_TERR_BAD_CODE;
        // Even a correctable byte refuses the frame. The high byte is judged before the low one is
        // looked up, so the first damaged byte in frame order decides the status.
        if (high & HAMMING_ONE_BIT_WRONG) return VX_HAMMING_TERR_NOISE;
        const uint8_t low = DECODE_TABLE[frame[FRAME_CODE_POS + 2 * k + 1]];
        if (low & HAMMING_TWO_BITS_WRONG) return VX_HAMMING_TERR_BAD_CODE;
        if (low & HAMMING_ONE_BIT_WRONG) return VX_HAMMING_TERR_NOISE;

        // Both flag bits are known to be clear here, so high and low are bare nibbles.
        const uint8_t value = static_cast<uint8_t>((high << 4) | low);
        // Keeps the checksum byte from being stored past the 8 bytes of data.
        if (k < HAMMING_DATA_SIZE) {
            data[k] = value;
            sum = static_cast<uint8_t>(sum + value);
        } else if (value != sum) {
            return VX_HAMMING_TERR_BAD_SUM;
        }
    }

    // Written only once the checksum has matched; the two-argument overload passes null.
    if (type != nullptr) *type = frame_type;

    // Chooses the name table for the trace only; it affects neither the result nor the data.
    const bool carries_reply = frame_type == INTRO || frame_type == REPLY;
    if (trace_on(TRACE_LEVEL_FRAME)) {
        trace(TRACE_LEVEL_FRAME, "DecodeFrame(%s)(%s)= ", TypeByteName(frame[FRAME_TYPE_POS]),
              carries_reply ? ReplyCodeName(data[0]) : CommandCodeName(data[0]));
        trace_bytes(TRACE_LEVEL_FRAME, data, HAMMING_DATA_SIZE);
    }
    return VX_OK;
}

uint32_t DecodeFrame(const uint8_t* frame, uint8_t* data) { return DecodeFrame(frame, data, nullptr); }

// Looks at byte 1 alone, without the other markers or the code bytes, so it can name a type for a
// frame that DecodeFrame refuses. ReceiveFrame relies on that.
int32_t GetFrameType(const uint8_t* frame) {
    switch (frame[FRAME_TYPE_POS]) {
        case FRAME_TYPE_BYTE_ASYNC: return ASYNC;
        case FRAME_TYPE_BYTE_INTRO: return INTRO;
        case FRAME_TYPE_BYTE_ACK: return ACK;
        case FRAME_TYPE_BYTE_REPLY: return REPLY;
        default: return FRAME_TYPE_UNKNOWN;
    }
}
