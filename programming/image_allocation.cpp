#include "programming/image_allocation.h"

#include <cstdlib>

uint8_t* image_allocate(uint32_t size) {
    // calloc(0) may return null; one byte keeps "no memory" distinct from an empty image.
    return static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
}

void image_release(uint8_t* buffer) { std::free(buffer); }
