// A file of a test's own in the system's temporary folder, removed again
// when the object goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

class TempFile {
public:
    // Creates the file with the given bytes; `stem` starts its name.
    explicit TempFile(const std::string& stem, const std::vector<uint8_t>& bytes = {}) {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
        std::random_device entropy;
        std::mt19937_64 names((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate = folder / (stem + "-" + std::to_string(names() % 1000000000));
            if (std::filesystem::exists(candidate, error)) continue;
            FILE* file = std::fopen(candidate.string().c_str(), "wb");
            if (file == nullptr) continue;
            const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
            if (std::fclose(file) == 0 && written) path_ = candidate.string();
        }
    }
    ~TempFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Empty when no file could be made.
    const std::string& name() const { return path_; }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};
