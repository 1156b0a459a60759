// The engine object: construction, the image it owns, loading an image from
// memory or from a file.
#include "programming/tprogramming.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>

#include "programming/image_allocation.h"
#include "status/status_codes.h"
#include "status/trace.h"

TProgramming::TProgramming(int32_t mode_)
    : mode(mode_),
      unit_address(0),
      hw_reset(mode_ == 1),
      progress_callback(nullptr),
      status_text{},
      image(nullptr),
      image_size(0) {}

TProgramming::~TProgramming() { FreeImage(); }

void throw_allocation_error() { throw MEMORY_ALLOCATION_ERROR; }

namespace {
// 64-bit file positions: off_t is 64 bits wide on the Linux builds, while
// the Windows C runtime has separate 64-bit calls.
int64_t tell_position(FILE* file) {
#if defined(_WIN32)
    return _ftelli64(file);
#else
    return ftello(file);
#endif
}

int seek_position(FILE* file, int64_t offset, int origin) {
#if defined(_WIN32)
    return _fseeki64(file, offset, origin);
#else
    return fseeko(file, static_cast<off_t>(offset), origin);
#endif
}
}  // namespace

int64_t file_size(FILE* file) {
    if (file == nullptr) return -1;
    const int64_t position = tell_position(file);
    if (position < 0 || seek_position(file, 0, SEEK_END) != 0) return -1;
    const int64_t size = tell_position(file);
    if (seek_position(file, position, SEEK_SET) != 0) return -1;
    return size;
}

void TProgramming::FreeImage() {
    if (image != nullptr) {
        image_release(image);
        image = nullptr;
    }
    image_size = 0;
}

uint32_t TProgramming::LoadData(const uint8_t* source, uint32_t length) {
    if (source == nullptr) return NULL_POINTER;
    if (length == 0) return FILE_EMPTY;
    FreeImage();
    image = image_allocate(length);
    if (image == nullptr) throw_allocation_error();
    std::memcpy(image, source, length);
    image_size = length;
    return VX_OK;
}

uint32_t TProgramming::LoadFile(const char* path) {
    if (path == nullptr) return NULL_POINTER;
    if (path[0] == '\0') return ERR_NO_FILE_NAME;

    // Every failure from here on ends in one place: the file closed, no
    // image, FILE_NOT_FOUND (FILE_OVERSIZE for a file too large to count).
    FILE* file = nullptr;
    uint32_t failure = FILE_NOT_FOUND;
    try {
        file = std::fopen(path, "rb");
        if (file == nullptr) throw FILE_NOT_FOUND;
        // Only a regular file is an image; a directory opens but has no bytes.
        struct stat info {};
        if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) throw FILE_NOT_FOUND;

        const int64_t size = file_size(file);
        if (size < 0) throw FILE_NOT_FOUND;
        if (static_cast<uint64_t>(size) > UINT32_MAX) throw FILE_OVERSIZE;
        const auto n = static_cast<uint32_t>(size);

        FreeImage();
        image = image_allocate(n);
        if (image == nullptr) throw_allocation_error();

        if (seek_position(file, 0, SEEK_SET) != 0) throw FILE_NOT_FOUND;
        const size_t got = std::fread(image, 1, n, file);
        trace(1, "FILE get size= %lu | fread()= %lu", static_cast<unsigned long>(n), static_cast<unsigned long>(got));
        // A short read would leave a zero-filled tail that looks like image
        // bytes to the unit: it is a failure, never a loaded image.
        if (got != n) throw FILE_NOT_FOUND;

        image_size = n;
        std::fclose(file);
        return VX_OK;
    } catch (E_ERROR_CODES thrown) {
        if (thrown == FILE_OVERSIZE) failure = FILE_OVERSIZE;
    } catch (...) {
    }
    if (file != nullptr) std::fclose(file);
    FreeImage();
    return failure;
}

void TProgramming::set_status_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(status_text, sizeof status_text, format, args);
    va_end(args);
}

void TProgramming::append_status_text(const char* text) {
    const size_t used = std::strlen(status_text);
    std::snprintf(status_text + used, sizeof status_text - used, "%s", text);
}
