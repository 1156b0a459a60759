// The image a run flashes: the one built into the programme, or a release
// file named with --image, read through the engine's LoadFile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoadedImage {
    bool from_file = false;
    std::string name;            // the file as named, or the built-in version text
    std::vector<uint8_t> bytes;
    uint32_t crc32 = 0;
};

// Largest release file taken: far above any unit's flash, low enough that a
// wrongly named file (a disk image, a log) is refused before it is read.
constexpr uint64_t MAX_IMAGE_FILE_BYTES = 16u * 1024 * 1024;

struct ImageLoad {
    uint32_t status = 0;       // 0 when `image` holds the image
    const char* stage = "";    // "LoadData()" or "LoadFile()"
    std::string reason;        // for the operator when the file could not be read; "" otherwise
};

// path empty: the built-in image. Otherwise the file, which must be a
// regular file of 1 to MAX_IMAGE_FILE_BYTES bytes.
ImageLoad load_image(const std::string& path, LoadedImage& image);

// "release.bin (62784 bytes, CRC-32 1A2B3C4D)", or the version text of the
// built-in image: what the banner's version line names.
std::string image_banner_text(const LoadedImage& image);

// "1A2B3C4D"
std::string crc32_text(uint32_t crc);
