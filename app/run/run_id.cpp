// Random UUIDs from std::random_device (the system's source: getrandom or
// /dev/urandom on Linux, the system's cryptographic source on Windows).
#include "app/run/run_id.h"

#include <cstdint>
#include <cstdio>
#include <random>

std::string new_run_id() {
    std::random_device source;
    uint8_t bytes[16];
    for (size_t k = 0; k < sizeof bytes; k += 4) {
        const uint32_t word = source();
        for (size_t b = 0; b < 4; ++b) bytes[k + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}
