// The bootloader's own CRC-16 (CCITT-FALSE: polynomial 0x1021, register
// starting at 0xFFFF, no reflection, no final XOR). The unit computes it
// independently of the programme's implementation.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t sim_crc16(const uint8_t* bytes, std::size_t count) {
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}
