// The image compiled into the programme is the release file, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "firmware/firmware.h"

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
    ASSERT_EQ(firmware_image_size, 62784u);
    std::set<std::vector<uint8_t>> blocks;
    for (uint32_t at = 0; at < firmware_image_size; at += 64)
        blocks.emplace(firmware_image + at, firmware_image + at + 64);
    EXPECT_EQ(blocks.size(), 981u);
}

}  // namespace
