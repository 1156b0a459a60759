// Reading the image of a run before any adapter is opened, so that a file
// that cannot be read ends the run without touching a unit.
#include "app/image/image_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "app/image/crc32.h"
#include "app/image/sha256.h"
#include "firmware/firmware.h"
#include "firmware/standin_image.h"
#include "status/status_codes.h"
#include "status/trace.h"

namespace {

// Size of a regular file (64-bit on every system); 0 for anything else.
uint64_t file_bytes(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

void describe(LoadedImage& image) {
    const uint8_t* data = image.bytes.data();
    const size_t size = image.bytes.size();
    image.facts.known = true;
    image.facts.size = size;
    image.facts.crc32 = crc32_of(data, size);
    image.facts.sha256 = sha256_hex(data, size);
    image.facts.standin = is_standin_image(data, size);
}

ImageLoad not_loaded(uint32_t status, std::string reason) {
    ImageLoad load;
    load.status = status;
    load.stage = STAGE_LOAD_FILE;
    load.reason = std::move(reason);
    return load;
}

// Reads `size` bytes of the open file; false when it has fewer, or the
// memory for them cannot be had.
bool read_whole(FILE* file, uint64_t size, std::vector<uint8_t>& bytes) {
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    trace(1, "FILE get size= %lu | fread()= %lu", static_cast<unsigned long>(size), static_cast<unsigned long>(got));
    return got == bytes.size();
}

// A release file. Anything but a regular file is refused before it is
// opened (a FIFO would hold the run until something writes to it), and a
// file too large before it is read.
ImageLoad load_file(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return not_loaded(FILE_NOT_FOUND, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return not_loaded(FILE_NOT_FOUND, "not a regular file");
    const uint64_t size = file_bytes(path);
    if (size > MAX_IMAGE_FILE_BYTES) {
        return not_loaded(FILE_OVERSIZE, "the file has " + std::to_string(size) + " bytes, more than the " +
                                             std::to_string(MAX_IMAGE_FILE_BYTES) + " an image may have");
    }

    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return not_loaded(FILE_NOT_FOUND, std::strerror(errno));
    std::vector<uint8_t> bytes;
    const bool whole = read_whole(file, size, bytes);
    std::fclose(file);
    if (!whole) return not_loaded(FILE_NOT_FOUND, "the file could not be read whole");
    // An empty file is no release.
    if (bytes.empty()) return not_loaded(FILE_EMPTY, "the file is empty");

    ImageLoad load;
    load.stage = STAGE_LOAD_FILE;
    load.image.bytes = std::move(bytes);
    load.image.facts.from_file = true;
    load.image.facts.name = path;
    describe(load.image);
    return load;
}

}  // namespace

std::string crc32_text(uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
    return text;
}

LoadedImage builtin_image() {
    LoadedImage image;
    image.facts.name = firmware_version;
    image.bytes.assign(firmware_image, firmware_image + firmware_image_size);
    describe(image);
    return image;
}

ImageLoad load_image(const std::string& path) {
    if (!path.empty()) return load_file(path);
    ImageLoad load;
    load.stage = STAGE_LOAD_DATA;
    load.image = builtin_image();
    return load;
}

std::string image_banner_text(const ImageFacts& image) {
    if (image.standin && !image.from_file) return "the stand-in image, which is not firmware";
    if (!image.from_file) return image.name;
    return image.name + " (" + std::to_string(image.size) + " bytes, CRC-32 " + crc32_text(image.crc32) + ")";
}
