// SHA-256 of an image, the hash a release is known by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The 64 lower-case hexadecimal digits of the SHA-256 of `size` bytes.
std::string sha256_hex(const uint8_t* data, size_t size);
