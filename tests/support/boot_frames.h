// The raw boot frames that carry the boot guard: 7 bytes, the frame's two
// marker bytes at 0 and 2, the guard high byte first at 4 and 5, and a check
// byte (the XOR of the first six, plus 7). The host's boot command and the
// unit's second answer to it are both of this shape.
#pragma once

#include <cstdint>
#include <vector>

#ifndef TARVO_BOOT_GUARD_HEX
#error "TARVO_BOOT_GUARD_HEX (the boot guard) must be set by the build: link tarvo_boot_guard"
#endif

inline std::vector<uint8_t> guarded_boot_frame(uint8_t first, uint8_t third) {
    std::vector<uint8_t> b = {first,
                              0x06,
                              third,
                              0x00,
                              static_cast<uint8_t>((TARVO_BOOT_GUARD_HEX >> 8) & 0xFF),
                              static_cast<uint8_t>(TARVO_BOOT_GUARD_HEX & 0xFF),
                              0};
    uint8_t x = 0;
    for (int i = 0; i < 6; ++i) x = static_cast<uint8_t>(x ^ b[i]);
    b[6] = static_cast<uint8_t>(x + 7);
    return b;
}

// The host's raw boot command, and the unit's second answer to it.
inline std::vector<uint8_t> raw_boot_command() { return guarded_boot_frame(0x55, 0xAA); }
inline std::vector<uint8_t> raw_boot_answer_2() { return guarded_boot_frame(0xAC, 0xCA); }
