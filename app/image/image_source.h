// The image a run flashes: the one built into the programme, or a release
// file named with --image, read by the run's own engine through LoadFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TProgramming;

// What a record says of an image.
struct ImageFacts {
    bool known = false;  // false when no image was loaded
    bool from_file = false;
    bool standin = false;  // the stand-in image, which is not firmware
    std::string name;      // the file as named, or the built-in version text
    uint64_t size = 0;
    uint32_t crc32 = 0;
    std::string sha256;  // 64 lower-case hex digits
};

// The image's bytes stay where they are: the built-in table, or the engine
// that loaded the file (which must outlive this).
struct LoadedImage {
    ImageFacts facts;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Largest release file taken: far above any unit's flash, low enough that a
// wrongly named file (a disk image, a log) is refused before it is read.
constexpr uint64_t MAX_IMAGE_FILE_BYTES = 16u * 1024 * 1024;

// The stage label of the image given to the engine, passed to status_message.
extern const char STAGE_LOAD_DATA[];

struct ImageLoad {
    uint32_t status = 0;     // 0 when `image` holds the image
    const char* stage = "";  // "LoadData()" or "LoadFile()"
    std::string reason;      // for the operator when the file could not be read; "" otherwise
};

// path empty: the built-in image (`engine` is not used). Otherwise the
// file, which must be a regular file of 1 to MAX_IMAGE_FILE_BYTES bytes,
// loaded into `engine`.
ImageLoad load_image(const std::string& path, TProgramming* engine, LoadedImage& image);

// The built-in image.
LoadedImage builtin_image();

// What the banner's version line names: the version text of the built-in
// image, "the stand-in image, which is not firmware" for the stand-in, or
// "release.bin (62784 bytes, CRC-32 1A2B3C4D)" for a file.
std::string image_banner_text(const ImageFacts& image);

// "1A2B3C4D"
std::string crc32_text(uint32_t crc);
