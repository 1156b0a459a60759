// What every front of the simulated unit shares about the serial line it
// speaks over: the wire time of a byte, the line noise and the seeds of the
// generators, so the same scenario damages the same bytes and the unit sends
// the same junk whichever front carries it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim_random.h"

// Separate generators per purpose, so that noise in one direction does not
// change the noise in the other or the unit's junk.
enum class SimSeedPurpose : uint64_t {
    noise_to_unit = 0x746F2D756E697400ull,
    noise_to_host = 0x746F2D686F737400ull,
    junk = 0x6A756E6B00000000ull,
};

// The seed of one generator of the line behind adapter `adapter` (0 for a
// unit on a byte stream).
uint64_t sim_line_seed(uint64_t scenario_seed, SimSeedPurpose purpose, uint32_t adapter);

// Time a byte takes on the line at `baud` (8N1: 10 bits), rounded up to whole
// microseconds: 40 us at 250000 baud. 0 for a baud rate of 0.
uint64_t sim_byte_time_us(uint32_t baud);

// The bytes as the far end hears them: the line's noise flips data bits of
// each byte in turn; `flipped` gets a mask per byte, and stays empty when no
// byte was damaged.
void sim_pass_through_noise(SimRandom& noise, double bit_error_rate, std::vector<uint8_t>& bytes,
                            std::vector<uint8_t>& flipped);
