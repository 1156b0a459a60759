// Loading the image of a run before any adapter is opened, so that a file
// that cannot be read ends the run without touching a unit.
#include "app/image/image_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/image/crc32.h"
#include "app/image/sha256.h"
#include "firmware/firmware.h"
#include "firmware/standin_image.h"
#include "programming/tprogramming.h"
#include "status/status_codes.h"

namespace {

const char STAGE_LOAD_FILE[] = "LoadFile()";

// Size of a regular file (64-bit on every system); 0 for anything else.
uint64_t file_bytes(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return 0;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

// Why a file could not be loaded, in the operator's words.
std::string file_problem(const std::string& path, uint32_t status) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    const uint64_t size = file_bytes(path);
    if (size == 0) return "the file is empty";
    if (size > MAX_IMAGE_FILE_BYTES) {
        return "the file has " + std::to_string(size) + " bytes, more than the " +
               std::to_string(MAX_IMAGE_FILE_BYTES) + " an image may have";
    }
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return status == FILE_NOT_FOUND ? "the file could not be read whole" : "";
    }
    return std::strerror(errno);
}

void describe(LoadedImage& image) {
    image.facts.known = true;
    image.facts.size = image.size;
    image.facts.crc32 = crc32_of(image.data, image.size);
    image.facts.sha256 = sha256_hex(image.data, image.size);
    image.facts.standin = is_standin_image(image.data, image.size);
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
    image.data = firmware_image;
    image.size = firmware_image_size;
    describe(image);
    return image;
}

ImageLoad load_image(const std::string& path, TProgramming* engine, LoadedImage& image) {
    ImageLoad load;
    image = LoadedImage{};
    if (path.empty()) {
        load.stage = STAGE_LOAD_DATA;
        image = builtin_image();
        return load;
    }

    load.stage = STAGE_LOAD_FILE;
    image.facts.from_file = true;
    image.facts.name = path;
    // A file too large is refused before LoadFile would read it whole.
    if (file_bytes(path) > MAX_IMAGE_FILE_BYTES) {
        load.status = FILE_OVERSIZE;
        load.reason = file_problem(path, load.status);
        return load;
    }

    load.status = engine != nullptr ? engine->LoadFile(path.c_str()) : static_cast<uint32_t>(NULL_POINTER);
    // An empty file loads as an empty image; it is no release.
    if (load.status == VX_OK && engine->GetImageSize() == 0) load.status = FILE_EMPTY;
    if (load.status != VX_OK) {
        load.reason = file_problem(path, load.status);
        return load;
    }
    image.data = engine->GetImage();
    image.size = engine->GetImageSize();
    describe(image);
    return load;
}

std::string image_banner_text(const ImageFacts& image) {
    if (image.standin && !image.from_file) return "the stand-in image, which is not firmware";
    if (!image.from_file) return image.name;
    return image.name + " (" + std::to_string(image.size) + " bytes, CRC-32 " + crc32_text(image.crc32) + ")";
}
