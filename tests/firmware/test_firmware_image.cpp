// The image compiled into the programme is the release file, byte for byte;
// the stand-in is recognised by its content.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "firmware/standin_image.h"

namespace {

TEST(FirmwareImage, EqualsTheReleaseFileByteForByte) {
    std::ifstream in(TARVO_FIRMWARE_IMAGE, std::ios::binary);
    ASSERT_TRUE(in) << TARVO_FIRMWARE_IMAGE;
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(firmware_image_size, file.size());
    EXPECT_EQ(std::vector<uint8_t>(firmware_image, firmware_image + firmware_image_size), file);
    EXPECT_STREQ(firmware_version, TARVO_FIRMWARE_VERSION);
}

TEST(FirmwareImage, StandInHasNoTwoBlocksAlike) {
    if (std::string(TARVO_FIRMWARE_IMAGE).find("standin_image.bin") == std::string::npos)
        GTEST_SKIP() << "built with a release image";
    // 62784 bytes are exactly 981 blocks of 64, so the loop below never reads past the end. The
    // set drops duplicates, and any two equal blocks would leave fewer than 981 entries. Unique
    // blocks let a single block tell its own position.
    ASSERT_EQ(firmware_image_size, 62784u);
    std::set<std::vector<uint8_t>> blocks;
    for (uint32_t at = 0; at < firmware_image_size; at += 64)
        blocks.emplace(firmware_image + at, firmware_image + at + 64);
    EXPECT_EQ(blocks.size(), 981u);
}

}  // namespace

namespace {

std::vector<uint8_t> standin_file() {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/firmware/standin_image.bin", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> standin_prefix(size_t size) {
    std::vector<uint8_t> image = standin_file();
    // Cuts the image when size is below the file's length; a larger size would pad it with zeros
    // instead.
    image.resize(size);
    return image;
}

// Bytes that are no stand-in: a fixed pseudo-random sequence of their own.
std::vector<uint8_t> other_bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        // A linear congruential generator that relies on unsigned wrap-around at 32 bits. The top
        // byte is taken because the low bits of such a generator repeat after short periods. The
        // first step gives 852,656,806, whose top byte is 0x32. The fixed seed makes every run
        // test the same bytes.
        x = x * 69069u + 1u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

struct StandinCase {
    const char* name;
    // A plain function pointer, which lambdas without captures convert to. The image is built, and
    // the file read, when the test body runs and not while the cases are being registered.
    std::vector<uint8_t> (*make)();
    bool standin;
};

class StandinImage : public ::testing::TestWithParam<StandinCase> {};

TEST_P(StandinImage, IsRecognisedByItsContent) {
    const std::vector<uint8_t> image = GetParam().make();
    EXPECT_EQ(is_standin_image(image.data(), image.size()), GetParam().standin);
}

// The length cases pin the smallest recognisable piece: 16 bytes are enough, 15 are not. A cut at
// 1000 bytes leaves 15 whole blocks and 40 bytes over, and is still recognised.
INSTANTIATE_TEST_SUITE_P(
    Images, StandinImage,
    ::testing::Values(StandinCase{"TheWholeFile", [] { return standin_file(); }, true},
                      StandinCase{"ItsFirstBlock", [] { return standin_prefix(64); }, true},
                      StandinCase{"ItsFirst16Bytes", [] { return standin_prefix(16); }, true},
                      StandinCase{"ItsFirst15Bytes", [] { return standin_prefix(15); }, false},
                      StandinCase{"CutShort", [] { return standin_prefix(1000); }, true},
                      StandinCase{"WithATail",
                                  [] {
                                      std::vector<uint8_t> image = standin_file();
                                      const std::vector<uint8_t> tail = other_bytes(5000);
                                      image.insert(image.end(), tail.begin(), tail.end());
                                      return image;
                                  },
                                  true},
                      StandinCase{"OneBlockInPlaceAmongOtherBytes",
                                  [] {
                                      std::vector<uint8_t> image = other_bytes(62784);
                                      const std::vector<uint8_t> standin = standin_file();
                                      // Block 500 covers bytes 32000 to 32063 and lands at the
                                      // same offset, so this one block among foreign bytes must be
                                      // enough.
                                      std::copy(standin.begin() + 500 * 64, standin.begin() + 501 * 64,
                                                image.begin() + 500 * 64);
                                      return image;
                                  },
                                  true},
                      StandinCase{"ABlockOutOfPlace",
                                  [] {
                                      std::vector<uint8_t> image = other_bytes(62784);
                                      const std::vector<uint8_t> standin = standin_file();
                                      // The same block lands one place further on, at byte 32064.
                                      // Its content is genuine but its position is not, so it must
                                      // not count.
                                      std::copy(standin.begin() + 500 * 64, standin.begin() + 501 * 64,
                                                image.begin() + 501 * 64);
                                      return image;
                                  },
                                  false},
                      StandinCase{"EveryBlockWithOneByteChanged",
                                  [] {
                                      std::vector<uint8_t> image = standin_file();
                                      // Offsets 10, 74, 138 and so on hit each block once, within
                                      // its first 16 bytes. The XOR always changes the byte, so no
                                      // block is left intact.
                                      for (size_t at = 10; at < image.size(); at += 64) image[at] ^= 0x01;
                                      return image;
                                  },
                                  false},
                      StandinCase{"OtherBytes", [] { return other_bytes(62784); }, false},
                      StandinCase{"ErasedFlash", [] { return std::vector<uint8_t>(62784, 0xFF); }, false},
                      StandinCase{"Zeros", [] { return std::vector<uint8_t>(62784, 0x00); }, false},
                      StandinCase{"Empty", [] { return std::vector<uint8_t>(); }, false}),
    [](const ::testing::TestParamInfo<StandinCase>& info) { return std::string(info.param.name); });

TEST(StandinImageCheck, ANullImageIsNoStandin) { EXPECT_FALSE(is_standin_image(nullptr, 64)); }

// The image this build carries is judged as the file it came from.
TEST(StandinImageCheck, TheCompiledInImageIsJudgedByItsContent) {
    std::ifstream in(TARVO_FIRMWARE_IMAGE, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(is_standin_image(firmware_image, firmware_image_size), is_standin_image(file.data(), file.size()));
    if (std::string(TARVO_FIRMWARE_IMAGE).find("standin_image.bin") != std::string::npos) {
        EXPECT_TRUE(is_standin_image(firmware_image, firmware_image_size));
    }
}

}  // namespace
