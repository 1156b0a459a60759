// The stand-in policy, applied to the image a run is about to flash.
#include <cstdio>

#include "app/image/image_source.h"
#include "app/image/standin_policy.h"

bool image_may_be_flashed(const LoadedImage& image) {
    if (standin_flashing_allowed || !image.facts.standin) return true;
    // Only a file has a path to name; the built-in image's message offers the build setting as
    // well.
    if (image.facts.from_file) {
        std::fprintf(stderr,
                     "Refused: the image file '%s' is the stand-in image, which is not firmware; it would replace\n"
                     "the unit's firmware. No adapter was opened and nothing was sent.\n"
                     "Name a release file instead: tarvo-flash --image=FILE [ADDRESS].\n",
                     image.facts.name.c_str());
    } else {
        std::fputs(
            "Refused: the image to flash is the stand-in image, which is not firmware; it would replace the\n"
            "unit's firmware. No adapter was opened and nothing was sent.\n"
            "Flash a release file: tarvo-flash --image=FILE [ADDRESS]. Or build one in:\n"
            "cmake -DTARVO_FIRMWARE_IMAGE=/path/to/release.bin (see the build settings in docs/).\n",
            stderr);
    }
    std::fputs("A test rig meant to flash the stand-in builds with -DTARVO_STANDIN_FLASHING=ON.\n", stderr);
    std::fflush(stderr);
    return false;
}
