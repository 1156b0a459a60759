// The serial line as both fronts of the simulated unit model it.
#include "sim/sim_line.h"

#include <cstddef>

namespace {

constexpr uint32_t BITS_PER_BYTE = 10;  // start bit, 8 data bits, stop bit

}  // namespace

uint64_t sim_line_seed(uint64_t scenario_seed, SimSeedPurpose purpose, uint32_t adapter) {
    return scenario_seed ^ static_cast<uint64_t>(purpose) ^ (static_cast<uint64_t>(adapter) << 8);
}

uint64_t sim_byte_time_us(uint32_t baud) {
    if (baud == 0) return 0;
    return (BITS_PER_BYTE * 1000000ull + baud - 1) / baud;
}

void sim_pass_through_noise(SimRandom& noise, double bit_error_rate, std::vector<uint8_t>& bytes,
                            std::vector<uint8_t>& flipped) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t flip = noise.flips(bit_error_rate);
        if (flip == 0) continue;
        flipped.resize(bytes.size(), 0);
        flipped[i] = flip;
        bytes[i] = static_cast<uint8_t>(bytes[i] ^ flip);
    }
}
