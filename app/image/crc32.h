// CRC-32 of an image as release files are labelled with it: the common
// reflected polynomial 0xEDB88320, initial value and final XOR all ones
// (the value of "123456789" is 0xCBF43926).
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_of(const uint8_t* bytes, size_t count);
