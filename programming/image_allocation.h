// Allocation of the engine's image buffer. Kept in a file of its own so a
// test can link its own definition in place of this one and make the
// allocation fail on purpose.
#pragma once

#include <cstdint>

// A zero-filled buffer of `size` bytes (a valid pointer also for 0), or null
// when none can be had. Freed with image_release.
uint8_t* image_allocate(uint32_t size);
void image_release(uint8_t* buffer);
