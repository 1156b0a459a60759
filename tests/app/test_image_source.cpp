// The image of a run: the built-in one, or a release file read whole into
// bytes of the run's own, with the CRC-32 the banner and the log show.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/image/crc32.h"
#include "app/image/image_source.h"
#include "app/image/sha256.h"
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

TEST(Sha256, KnownValues) {
    const auto hash = [](const std::string& text) {
        return sha256_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    EXPECT_EQ(hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first padding block.
    EXPECT_EQ(hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hash(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

TEST_F(TempDir, TheBuiltInImageIsTheFirmwareTable) {
    const ImageLoad load = load_image("");
    const LoadedImage& image = load.image;
    EXPECT_EQ(load.status, VX_OK);
    EXPECT_STREQ(load.stage, "LoadData()");
    EXPECT_FALSE(image.facts.from_file);
    EXPECT_EQ(image.facts.name, firmware_version);
    EXPECT_EQ(image.bytes, std::vector<uint8_t>(firmware_image, firmware_image + firmware_image_size));
    EXPECT_EQ(image.facts.size, firmware_image_size);
    EXPECT_EQ(image.facts.sha256, sha256_hex(firmware_image, firmware_image_size));
    // The built-in image of a test build is the stand-in, and says so.
    EXPECT_TRUE(image.facts.standin);
    EXPECT_EQ(image_banner_text(image.facts), "the stand-in image, which is not firmware");
}

TEST_F(TempDir, AReleaseFileIsReadWholeIntoBytesOfItsOwnAndNamedWithItsSizeAndCrc) {
    const std::string path = file("release.bin", "123456789");
    const ImageLoad load = load_image(path);
    const LoadedImage& image = load.image;
    EXPECT_EQ(load.status, VX_OK);
    EXPECT_STREQ(load.stage, "LoadFile()");
    EXPECT_EQ(std::string(image.bytes.begin(), image.bytes.end()), "123456789");
    EXPECT_EQ(image.facts.size, 9u);
    EXPECT_EQ(image.facts.crc32, 0xCBF43926u);
    EXPECT_FALSE(image.facts.standin);
    EXPECT_EQ(image_banner_text(image.facts), path + " (9 bytes, CRC-32 CBF43926)");
    // The bytes are the run's own: what the file holds later is not what
    // was judged and hashed, and is not what the unit gets.
    file("release.bin", "987654321");
    EXPECT_EQ(std::string(image.bytes.begin(), image.bytes.end()), "123456789");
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
    std::vector<Case> cases = {
        {dir() + "/missing.bin", FILE_NOT_FOUND, "No such file or directory"},
        {dir(), FILE_NOT_FOUND, "not a regular file"},
        {empty, FILE_EMPTY, "the file is empty"},
        {oversize, FILE_OVERSIZE, "the file has 16777217 bytes, more than the 16777216 an image may have"},
    };
#ifndef _WIN32
    // A FIFO is refused before it is opened: opening it would wait for a
    // writer that never comes.
    const std::string fifo = dir() + "/release.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, FILE_NOT_FOUND, "not a regular file"});
#endif
    for (const Case& c : cases) {
        const ImageLoad load = load_image(c.path);
        EXPECT_EQ(load.status, c.status) << c.path;
        EXPECT_STREQ(load.stage, "LoadFile()");
        EXPECT_EQ(load.reason, c.reason) << c.path;
        EXPECT_FALSE(load.image.facts.known) << c.path;
        EXPECT_TRUE(load.image.bytes.empty()) << c.path;
    }
}

}  // namespace
