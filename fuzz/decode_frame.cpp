// DecodeFrame on arbitrary 22 bytes (shorter input is padded with zeros).
// Checks the rules of a decoded frame against a reference worked out here
// from the code table alone: the result is one of the codec's four statuses,
// the frame type index is written only on success, a refused frame leaves
// the data bytes of the pairs from the failing one on untouched, and a
// decoded frame codes back to itself.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hamming/frame_codec.h"
#include "status/status_codes.h"

namespace {

// Nibble -> code byte, the extended Hamming (8,4) code of the frame.
constexpr uint8_t CODE[16] = {0x00, 0x87, 0x99, 0x1E, 0xAA, 0x2D, 0x33, 0xB4,
                              0x4B, 0xCC, 0xD2, 0x55, 0xE1, 0x66, 0x78, 0xFF};
constexpr uint8_t UNTOUCHED = 0xC5;
constexpr int32_t TYPE_UNTOUCHED = -77;

// Bits away from the nearest code byte (0, 1 or 2), and its nibble when 0.
int distance(uint8_t byte, int* nibble) {
    int best = 8;
    for (int n = 0; n < 16; ++n) {
        const int d = std::popcount(static_cast<unsigned>(byte ^ CODE[n]));
        if (d < best) {
            best = d;
            *nibble = n;
        }
    }
    return best;
}

bool is_type_byte(uint8_t b) { return b == 0x7E || b == 0x77 || b == 0xE7 || b == 0xEE; }

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    uint8_t frame[HAMMING_FRAME_SIZE] = {};
    std::memcpy(frame, input, size < sizeof frame ? size : sizeof frame);

    uint8_t data[HAMMING_DATA_SIZE];
    std::memset(data, UNTOUCHED, sizeof data);
    int32_t type = TYPE_UNTOUCHED;
    const uint32_t result = DecodeFrame(frame, data, &type);

    // The reference.
    uint32_t expected = VX_OK;
    uint32_t pairs_written = 8;
    uint8_t decoded[HAMMING_DATA_SIZE] = {};
    if (frame[0] != 0x81 || !is_type_byte(frame[1]) || frame[20] != 0xBD || frame[21] != 0xDB) {
        expected = VX_HAMMING_TERR_BAD_FRAME;
        pairs_written = 0;
    } else {
        int nibbles[18] = {};
        for (uint32_t i = 2; i < 20 && expected == VX_OK; ++i) {
            const int d = distance(frame[i], &nibbles[i - 2]);
            if (d == 0) continue;
            expected = d == 1 ? VX_HAMMING_TERR_NOISE : VX_HAMMING_TERR_BAD_CODE;
            pairs_written = (i - 2) / 2;
        }
        for (uint32_t k = 0; k < 8; ++k) decoded[k] = static_cast<uint8_t>(nibbles[2 * k] << 4 | nibbles[2 * k + 1]);
        if (expected == VX_OK) {
            uint8_t sum = 7;
            for (uint8_t b : decoded) sum = static_cast<uint8_t>(sum + b);
            if (sum != static_cast<uint8_t>(nibbles[16] << 4 | nibbles[17])) expected = VX_HAMMING_TERR_BAD_SUM;
        }
    }

    require(result == expected);
    for (uint32_t k = 0; k < 8; ++k) require(data[k] == (k < pairs_written ? decoded[k] : UNTOUCHED));
    if (result != VX_OK) {
        require(type == TYPE_UNTOUCHED);
        return 0;
    }
    require(type == GetFrameType(frame) && type >= 1 && type <= 4);
    uint8_t again[HAMMING_FRAME_SIZE];
    CodeFrame(static_cast<uint32_t>(type), data, again);
    require(std::memcmp(again, frame, sizeof frame) == 0);
    return 0;
}
