// The stand-in's formula, block by block, compared with the image.
#include "firmware/standin_image.h"

namespace {

constexpr size_t BLOCK_SIZE = 64;
// A shorter piece of a block could match by chance; 16 bytes cannot.
constexpr size_t SHORTEST_PIECE = 16;
constexpr uint32_t SEED = 0x54415256;

// The stand-in's bytes in order: per block its index (low byte, high byte),
// then 62 top bytes of a linear congruential sequence that runs on across
// blocks.
class standin_formula {
public:
    uint8_t byte_at(size_t block, size_t offset) {
        if (offset == 0) return static_cast<uint8_t>(block & 0xFF);
        if (offset == 1) return static_cast<uint8_t>((block >> 8) & 0xFF);
        x_ = x_ * 1103515245u + 12345u;
        return static_cast<uint8_t>(x_ >> 24);
    }

private:
    uint32_t x_ = SEED;
};

}  // namespace

bool is_standin_image(const uint8_t* image, size_t size) {
    if (image == nullptr) return false;
    standin_formula formula;
    for (size_t block = 0; block * BLOCK_SIZE < size; ++block) {
        const size_t start = block * BLOCK_SIZE;
        const size_t length = size - start < BLOCK_SIZE ? size - start : BLOCK_SIZE;
        bool same = length >= SHORTEST_PIECE;
        // Every byte of the formula is drawn, so that the sequence stays in step.
        for (size_t offset = 0; offset < BLOCK_SIZE; ++offset) {
            const uint8_t expected = formula.byte_at(block, offset);
            if (offset < length && image[start + offset] != expected) same = false;
        }
        if (same) return true;
    }
    return false;
}
