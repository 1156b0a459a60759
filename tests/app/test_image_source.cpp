// The image of a run: the built-in one, or a release file read through the
// engine's LoadFile, with the CRC-32 the banner and the log show.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/crc32.h"
#include "app/image_source.h"
#include "firmware/firmware.h"
#include "status/status_codes.h"
#include "tests/support/temp_file.h"

namespace {

uint32_t crc_of(const std::string& text) {
    return crc32_of(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc_of(""), 0u);
    EXPECT_EQ(crc_of(std::string(1, '\0')), 0xD202EF8Du);
    EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(crc32_text(0x0000ABCDu), "0000ABCD");
}

class TempDir : public testing::Test {
protected:
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = (folder_.path() / name).string();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return path;
    }
    std::string dir() const { return folder_.path().string(); }

private:
    TempFolder folder_{"tarvo-image"};
};

TEST_F(TempDir, TheBuiltInImageIsTheFirmwareTable) {
    LoadedImage image;
    const ImageLoad load = load_image("", image);
    EXPECT_EQ(load.status, VX_OK);
    EXPECT_STREQ(load.stage, "LoadData()");
    EXPECT_FALSE(image.from_file);
    EXPECT_EQ(image.name, firmware_version);
    ASSERT_EQ(image.bytes.size(), firmware_image_size);
    EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), firmware_image));
    EXPECT_EQ(image_banner_text(image), firmware_version);
}

TEST_F(TempDir, AReleaseFileIsLoadedWholeAndNamedWithItsSizeAndCrc) {
    const std::string path = file("release.bin", "123456789");
    LoadedImage image;
    const ImageLoad load = load_image(path, image);
    EXPECT_EQ(load.status, VX_OK);
    EXPECT_STREQ(load.stage, "LoadFile()");
    EXPECT_EQ(std::string(image.bytes.begin(), image.bytes.end()), "123456789");
    EXPECT_EQ(image.crc32, 0xCBF43926u);
    EXPECT_EQ(image_banner_text(image), path + " (9 bytes, CRC-32 CBF43926)");
}

TEST_F(TempDir, FilesThatAreNoImageAreRefusedWithTheReason) {
    const std::string empty = file("empty.bin", "");
    const std::string oversize = file("oversize.bin", "");
    std::filesystem::resize_file(oversize, MAX_IMAGE_FILE_BYTES + 1);  // sparse where the system can
    struct Case {
        std::string path;
        uint32_t status;
        std::string reason;
    };
    const Case cases[] = {
        {dir() + "/missing.bin", FILE_NOT_FOUND, "No such file or directory"},
        {dir(), FILE_NOT_FOUND, "not a regular file"},
        {empty, FILE_EMPTY, "the file is empty"},
        {oversize, FILE_OVERSIZE,
         "the file has 16777217 bytes, more than the 16777216 an image may have"},
    };
    for (const Case& c : cases) {
        LoadedImage image;
        const ImageLoad load = load_image(c.path, image);
        EXPECT_EQ(load.status, c.status) << c.path;
        EXPECT_STREQ(load.stage, "LoadFile()");
        EXPECT_EQ(load.reason, c.reason) << c.path;
        EXPECT_TRUE(image.bytes.empty()) << c.path;
    }
}

}  // namespace
