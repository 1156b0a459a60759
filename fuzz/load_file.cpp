// LoadFile on arbitrary file contents and sizes, and on odd paths. The input
// becomes the image file; a loaded image must be that file byte for byte. The
// same input, read as a file name inside a private directory (a name of its
// own, of "." or "..", or too long for the file system), loads a regular
// file or fails with FILE_NOT_FOUND and no image; it never reads outside.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "programming/tprogramming.h"
#include "status/status_codes.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::string made_directory;

void remove_private_directory() {
    std::remove((made_directory + "/image.bin").c_str());
    rmdir(made_directory.c_str());
}

const std::string& private_directory() {
    if (made_directory.empty()) {
        // A memory file system where there is one: the target writes a file per input.
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string pattern = std::string(base) + "/tarvo-fuzz-load-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr) {
                made_directory = pattern;
                std::atexit(remove_private_directory);
                return made_directory;
            }
        }
        std::abort();
    }
    return made_directory;
}

void require_no_image(const TProgramming& engine) {
    require(engine.GetImageSize() == 0);
    require(engine.GetImage() == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    const std::string image_path = private_directory() + "/image.bin";
    FILE* file = std::fopen(image_path.c_str(), "wb");
    require(file != nullptr);
    require(std::fwrite(input, 1, size, file) == size);
    require(std::fclose(file) == 0);

    TProgramming engine(0);
    const uint8_t before[3] = {1, 2, 3};

    // The file as written.
    require(engine.LoadFile(image_path.c_str()) == VX_OK);
    require(engine.GetImageSize() == size);
    require(size == 0 || std::memcmp(engine.GetImage(), input, size) == 0);

    // Null and empty paths leave the current image alone.
    require(engine.LoadData(before, sizeof before) == VX_OK);
    require(engine.LoadFile(nullptr) == NULL_POINTER);
    require(engine.LoadFile("") == ERR_NO_FILE_NAME);
    require(engine.GetImageSize() == sizeof before);

    // The input as a file name in the private directory: no '/' or NUL, so
    // it cannot leave it.
    std::string name(reinterpret_cast<const char*>(input), size < 400 ? size : 400);
    for (char& c : name) {
        if (c == '/' || c == '\0') c = '_';
    }
    const std::string odd_path = private_directory() + "/" + name;
    struct stat info {};
    const bool regular = stat(odd_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    const uint32_t result = engine.LoadFile(odd_path.c_str());
    if (regular) {
        require(result == VX_OK);
        require(engine.GetImageSize() == static_cast<uint64_t>(info.st_size));
    } else {
        require(result == FILE_NOT_FOUND);
        require_no_image(engine);
    }

    // The directory itself opens but is no image.
    require(engine.LoadData(before, sizeof before) == VX_OK);
    require(engine.LoadFile(private_directory().c_str()) == FILE_NOT_FOUND);
    require_no_image(engine);
    return 0;
}
