// A small seeded generator (splitmix64) for line noise and junk bytes: the
// same seed always gives the same sequence, on every platform.
#pragma once

#include <cstdint>

class SimRandom {
public:
    explicit SimRandom(uint64_t seed = 0) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double fraction() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // The data bits of one byte that a line with this bit-error rate flips.
    uint8_t flips(double bit_error_rate) {
        if (!(bit_error_rate > 0.0)) return 0;
        uint8_t mask = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (fraction() < bit_error_rate) mask = static_cast<uint8_t>(mask | (1u << bit));
        }
        return mask;
    }

private:
    uint64_t state_;
};
