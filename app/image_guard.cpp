// The stand-in policy, applied to the image a run is about to flash.
#include <cstdio>

#include "app/standin_policy.h"
#include "firmware/standin_image.h"

bool image_may_be_flashed(const uint8_t* image, size_t size) {
    if (standin_flashing_allowed || !is_standin_image(image, size)) return true;
    std::fputs(
        "Refused: the image to flash is the stand-in image, which is not firmware; it would replace the\n"
        "unit's firmware. No adapter was opened and nothing was sent.\n"
        "Build with a release image: cmake -DTARVO_FIRMWARE_IMAGE=/path/to/release.bin (see README,\n"
        "\"Build settings\"). A test rig meant to flash the stand-in builds with -DTARVO_STANDIN_FLASHING=ON.\n",
        stderr);
    std::fflush(stderr);
    return false;
}

// The path serves the message alone and has no part in the decision.
bool image_file_may_be_flashed(const uint8_t* image, size_t size, const char* path) {
    if (standin_flashing_allowed || !is_standin_image(image, size)) return true;
    std::fprintf(stderr,
                 "Refused: the image file '%s' is the stand-in image, which is not firmware; it would replace\n"
                 "the unit's firmware. No adapter was opened and nothing was sent.\n"
                 "Name a release file with --image. A test rig meant to flash the stand-in builds with\n"
                 "-DTARVO_STANDIN_FLASHING=ON.\n",
                 path);
    std::fflush(stderr);
    return false;
}
