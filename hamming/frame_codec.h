// The 22-byte Hamming frame of the units' ordinary protocol: 8 data bytes,
// each nibble as an extended Hamming (8,4) code byte, a checksum byte coded
// the same way, and marker bytes. The codec detects damage; it never corrects.
#pragma once

#include <cstdint>

constexpr uint32_t HAMMING_FRAME_SIZE = 22;
constexpr uint32_t HAMMING_DATA_SIZE = 8;

constexpr uint8_t FRAME_START = 0x81;
constexpr uint8_t FRAME_END_1 = 0xBD;
constexpr uint8_t FRAME_END_2 = 0xDB;
constexpr uint8_t FRAME_TYPE_BYTE_ASYNC = 0x7E;
constexpr uint8_t FRAME_TYPE_BYTE_INTRO = 0x77;
constexpr uint8_t FRAME_TYPE_BYTE_ACK = 0xE7;
constexpr uint8_t FRAME_TYPE_BYTE_REPLY = 0xEE;

// Frame type index.
enum : uint32_t {
    FRAME_TYPE_UNKNOWN = 0,
    ASYNC = 1,
    INTRO = 2,
    ACK = 3,
    REPLY = 4,
};

// Flags of a decode table entry; bits 0-3 hold the nibble.
constexpr uint8_t HAMMING_ONE_BIT_WRONG = 0x80;
constexpr uint8_t HAMMING_TWO_BITS_WRONG = 0x40;

extern const uint8_t hamming_code_table[16];     // nibble -> code byte
extern const uint8_t hamming_decode_table[256];  // received byte -> entry

void CodeFrame(uint32_t type, const uint8_t* data, uint8_t* frame);
void CodeFrame(const uint8_t* data, uint8_t* frame);  // ASYNC
uint32_t DecodeFrame(const uint8_t* frame, uint8_t* data, int32_t* type);
uint32_t DecodeFrame(const uint8_t* frame, uint8_t* data);
int32_t GetFrameType(const uint8_t* frame);
