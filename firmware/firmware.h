// The firmware image compiled into the programme, generated at build time
// from the release file named by TARVO_FIRMWARE_IMAGE.
#pragma once

#include <cstdint>

extern const uint8_t firmware_image[];
extern const uint32_t firmware_image_size;
extern const char firmware_version[];
