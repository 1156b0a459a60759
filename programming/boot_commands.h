// The raw boot command, its two accepted answers and the Hamming boot frame.
// The boot guard is a build setting (TARVO_BOOT_GUARD); every check byte is
// computed from it at compile time.
#pragma once

#include <array>
#include <cstdint>

#ifndef TARVO_BOOT_GUARD_HEX
#error "TARVO_BOOT_GUARD_HEX (the boot guard) must be set by the build: link tarvo_boot_guard"
#endif

constexpr uint32_t BOOT_CMD_SIZE = 7;
using boot_bytes = std::array<uint8_t, BOOT_CMD_SIZE>;

constexpr uint8_t BOOT_GUARD_FIRST = static_cast<uint8_t>((TARVO_BOOT_GUARD_HEX >> 8) & 0xFF);
constexpr uint8_t BOOT_GUARD_SECOND = static_cast<uint8_t>(TARVO_BOOT_GUARD_HEX & 0xFF);

// Check byte: XOR of bytes 0 to 5, plus 7, modulo 256.
constexpr boot_bytes with_check_byte(boot_bytes bytes) {
    uint8_t x = 0;
    for (uint32_t i = 0; i < BOOT_CMD_SIZE - 1; ++i) x ^= bytes[i];
    bytes[BOOT_CMD_SIZE - 1] = static_cast<uint8_t>(x + 7);
    return bytes;
}

constexpr boot_bytes BOOT_COMMAND = with_check_byte({0x55, 0x06, 0xAA, 0x00, BOOT_GUARD_FIRST, BOOT_GUARD_SECOND, 0});
constexpr boot_bytes BOOT_ANSWER_1 = with_check_byte({0xDE, 0x06, 0xED, 0x00, 0x00, 0x00, 0});
constexpr boot_bytes BOOT_ANSWER_2 = with_check_byte({0xAC, 0x06, 0xCA, 0x00, BOOT_GUARD_FIRST, BOOT_GUARD_SECOND, 0});
static_assert(BOOT_ANSWER_1[6] == 0x3C, "accepted answer 1 ends in 0x3C");

// Command code of the boot command in a Hamming frame.
constexpr uint8_t BOOT_FRAME_COMMAND = 0x1C;

// Bytes the bootloader sends.
constexpr uint8_t BOOT_READY = 0x03;
constexpr uint8_t ACK_NEXT = 0xAA;
constexpr uint8_t ACK_RESEND = 0x55;
constexpr uint8_t ACK_BREAK = 0xBB;
constexpr uint8_t VERIFY_OK = 0xDD;

// Block packet.
constexpr uint32_t BLOCK_SIZE = 64;
constexpr uint32_t PACKET_SIZE = 68;
constexpr uint8_t PACKET_START = 0x5A;
constexpr uint8_t PACKET_END = 0xA5;
// Filler of a last block shorter than 64 bytes: erased flash.
constexpr uint8_t BLOCK_FILL = 0xFF;
