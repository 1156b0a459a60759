// Diagnostic text helpers and small checksums.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of hex_dump's process-wide buffer. At three characters a byte plus the
// terminator it holds the text of HEX_DUMP_MAX_BYTES bytes; a longer dump is
// cut to that many bytes, so the buffer can never overflow whatever the count.
constexpr unsigned HEX_DUMP_BUFFER_SIZE = 1024;
constexpr unsigned HEX_DUMP_MAX_BYTES = (HEX_DUMP_BUFFER_SIZE - 1) / 3;  // 341

// "%02X:" per byte; with trim (low 8 bits of the flag) a last colon is removed.
// The text lives in one buffer that the next call overwrites.
const char* hex_dump(const void* bytes, uint32_t count, uint32_t trim);

// CRC-8, polynomial 0x31, initial 0xFF, MSB first, no reflection, no final XOR.
uint8_t crc8(const void* bytes, uint32_t count);
// CRC-16, polynomial 0x1021 from the caller's initial value, MSB first,
// no reflection, no final XOR (0xFFFF gives CRC-16/CCITT-FALSE).
uint16_t crc16(const void* bytes, uint32_t count, uint16_t initial);
// 7 XOR every byte of the run.
uint8_t xor_check(const void* bytes, uint32_t count);

// Keeps only hex digits of text[0..length), converts them two at a time
// (a last single digit alone) into out; *out_count receives how many bytes.
// The caller's buffer must hold (digits + 1) / 2 bytes; out_capacity bounds
// what is written, so no input can write past it.
void hex_to_bytes(const char* text, uint32_t length, uint8_t* out, uint32_t out_capacity, uint32_t* out_count);
bool is_hex_digit(uint32_t ch);

// "GMT%s= %llu, %s": marker " (!STRIPPED)" when the upper 32 bits are set,
// the value in decimal, and the UTC time as asctime gives it without its
// newline. A time the C library cannot convert shows "(no calendar time)".
const char* gmt_text(uint64_t seconds_since_1970);
