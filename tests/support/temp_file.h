// A file or a folder of a test's own in the system's temporary folder,
// removed again when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace temp_detail {
// The name is random but not reserved, so both callers still have to deal with one that is taken.
inline std::filesystem::path fresh_name(const std::string& stem) {
    // Seeded once per process, so later calls go on in the same sequence instead of starting it
    // again.
    static std::mt19937_64 names = [] {
        std::random_device entropy;
        const auto now = static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        return std::mt19937_64((static_cast<uint64_t>(entropy()) << 32) ^ entropy() ^ now);
    }();
    std::error_code error;
    return std::filesystem::temp_directory_path(error) / (stem + "-" + std::to_string(names() % 1000000000));
}
}  // namespace temp_detail

class TempFile {
public:
    // Creates the file with the given bytes; `stem` starts its name.
    explicit TempFile(const std::string& stem, const std::vector<uint8_t>& bytes = {}) {
        std::error_code error;
        // The loop ends at the first success, which sets `path_`, or after 100 names.
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate = temp_detail::fresh_name(stem);
            if (std::filesystem::exists(candidate, error)) continue;
            FILE* file = std::fopen(candidate.string().c_str(), "wb");
            if (file == nullptr) continue;
            const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
            // fclose writes out what is still buffered, so a full disk may show only here. The
            // name is kept only when both the write and the close succeeded.
            if (std::fclose(file) == 0 && written) path_ = candidate.string();
        }
    }
    ~TempFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    // A copy would remove the same file a second time, perhaps while the other object still uses
    // it. Deleting the copies rules out moves as well.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Empty when no file could be made.
    const std::string& name() const { return path_; }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

class TempFolder {
public:
    explicit TempFolder(const std::string& stem) {
        std::error_code error;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate = temp_detail::fresh_name(stem);
            // create_directory returns false for a folder that already exists, so creating it is
            // also the test that the name was free.
            if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
        }
    }
    ~TempFolder() {
        // With an error code, a file that can't be removed doesn't make the destructor throw.
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when no folder could be made.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
