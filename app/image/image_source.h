// The image a run flashes, in bytes of its own: the one built into the
// programme, or a release file named with --image (or a job file), read
// whole before any adapter is opened. It is described (size, CRC-32,
// SHA-256, whether it is the stand-in) once, as it is read; the engine is
// given the bytes when the run has its adapter (LoadData).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

struct LoadedImage {
    ImageFacts facts;
    std::vector<uint8_t> bytes;
};

// Largest release file taken: far above any unit's flash, low enough that a
// wrongly named file (a disk image, a log) is refused before it is read.
constexpr uint64_t MAX_IMAGE_FILE_BYTES = 16u * 1024 * 1024;

// Stage labels of the image, passed to status_message: the image given to
// the engine, and a release file that could not be read (records and
// operators' scripts know it by this label).
inline constexpr char STAGE_LOAD_DATA[] = "LoadData()";
inline constexpr char STAGE_LOAD_FILE[] = "LoadFile()";

struct ImageLoad {
    LoadedImage image;       // when `status` is 0
    uint32_t status = 0;     // 0 when the image was loaded
    const char* stage = "";  // STAGE_LOAD_DATA for the built-in image, STAGE_LOAD_FILE for a file
    std::string reason;      // for the operator when the file could not be read; "" otherwise
};

// path empty: the built-in image. Otherwise the file, which must be a
// regular file of 1 to MAX_IMAGE_FILE_BYTES bytes; anything else is
// refused before it is opened, or read.
ImageLoad load_image(const std::string& path);

// The built-in image.
LoadedImage builtin_image();

// What the banner's version line names: the version text of the built-in
// image, "the stand-in image, which is not firmware" for the stand-in, or
// "release.bin (62784 bytes, CRC-32 1A2B3C4D)" for a file.
std::string image_banner_text(const ImageFacts& image);

// "1A2B3C4D"
std::string crc32_text(uint32_t crc);
