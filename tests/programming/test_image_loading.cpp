// Loading the image into the engine: from memory and from a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "programming/tprogramming.h"
#include "status/status_codes.h"
#include "tests/support/temp_file.h"

namespace {

// Lets the tests read members of the engine directly: each using-declaration makes a base member
// public here, and the class adds no state or behaviour.
class Engine : public TProgramming {
public:
    explicit Engine(int32_t mode_ = 0) : TProgramming(mode_) {}
    using TProgramming::hw_reset;
    using TProgramming::image;
    using TProgramming::image_size;
    using TProgramming::mode;
    using TProgramming::unit_address;
};

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15. As 7 is odd, no value repeats
// within 256 bytes, and a shifted or truncated copy compares unequal.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST(EngineConstruction, StartsEmptyAndOnlyModeOneResetsByRts) {
    // Modes 2 and -1 show that the flag comes from equality with 1, not from any non-zero mode.
    for (int32_t mode : {0, 1, 2, -1}) {
        Engine engine(mode);
        EXPECT_EQ(engine.hw_reset, mode == 1) << mode;
        EXPECT_EQ(engine.mode, mode);
        EXPECT_STREQ(engine.status_text, "");
        EXPECT_EQ(engine.progress_callback, nullptr);
        EXPECT_EQ(engine.GetImageSize(), 0u);
        EXPECT_EQ(engine.GetImage(), nullptr);
    }
}

TEST(LoadData, RefusesNullBeforeEmptyAndKeepsTheImage) {
    Engine engine;
    const auto first = pattern(100, 1);
    ASSERT_EQ(engine.LoadData(first.data(), 100), VX_OK);
    // A null pointer with size 0 breaks both rules; expecting NULL_POINTER fixes which check comes
    // first.
    EXPECT_EQ(engine.LoadData(nullptr, 0), NULL_POINTER);
    EXPECT_EQ(engine.LoadData(nullptr, 5), NULL_POINTER);
    EXPECT_EQ(engine.LoadData(first.data(), 0), FILE_EMPTY);
    // All three refusals must leave the earlier 100 bytes in place, so the arguments have to be
    // checked before the old image is released.
    ASSERT_EQ(engine.GetImageSize(), 100u);
    EXPECT_EQ(std::vector<uint8_t>(engine.GetImage(), engine.GetImage() + 100), first);
}

TEST(LoadData, SecondCopyReplacesTheFirst) {
    Engine engine;
    const auto first = pattern(300, 1);
    // Shorter than the first image, so a size left at 300 would show.
    const auto second = pattern(65, 9);
    ASSERT_EQ(engine.LoadData(first.data(), 300), VX_OK);
    ASSERT_EQ(engine.LoadData(second.data(), 65), VX_OK);
    ASSERT_EQ(engine.GetImageSize(), 65u);
    EXPECT_EQ(std::vector<uint8_t>(engine.GetImage(), engine.GetImage() + 65), second);
    engine.FreeImage();
    EXPECT_EQ(engine.GetImage(), nullptr);
    EXPECT_EQ(engine.GetImageSize(), 0u);
}

TEST(LoadFile, ReadsAWholeFile) {
    // 62784 bytes are 981 blocks of 64, with no partial block at the end.
    const auto bytes = pattern(62784, 3);
    TempFile file("tarvo-image", bytes);
    ASSERT_FALSE(file.name().empty());
    Engine engine;
    ASSERT_EQ(engine.LoadFile(file.path()), VX_OK);
    ASSERT_EQ(engine.GetImageSize(), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(engine.GetImage(), engine.GetImage() + bytes.size()), bytes);
}

TEST(LoadFile, EmptyFileLoadsAnEmptyImage) {
    TempFile file("tarvo-image");
    ASSERT_FALSE(file.name().empty());
    Engine engine;
    // Unlike LoadData, which answers size 0 with FILE_EMPTY, loading an empty file succeeds.
    EXPECT_EQ(engine.LoadFile(file.path()), VX_OK);
    EXPECT_EQ(engine.GetImageSize(), 0u);
}

struct LoadFileFailure {
    const char* name;
    const char* path;  // "<dir>" stands for a directory
    uint32_t expected;
    // True for the null and empty paths, which are refused with the old image intact; false where
    // a path was given but could not be read as a file.
    bool image_kept;
};

class LoadFileFailures : public testing::TestWithParam<LoadFileFailure> {};

TEST_P(LoadFileFailures, EndsWithTheStatusAndTheImageAsItSays) {
    const LoadFileFailure& c = GetParam();
    Engine engine;
    const auto before = pattern(128, 5);
    ASSERT_EQ(engine.LoadData(before.data(), 128), VX_OK);
    // A std::string must not be built from a null pointer, so null becomes "" here and the call
    // below passes the null itself.
    std::string path = c.path ? c.path : "";
    if (path == "<dir>") path = std::filesystem::temp_directory_path().string();
    EXPECT_EQ(engine.LoadFile(c.path ? path.c_str() : nullptr), c.expected);
    if (c.image_kept) {
        EXPECT_EQ(engine.GetImageSize(), 128u);
    } else {
        EXPECT_EQ(engine.GetImage(), nullptr);
        EXPECT_EQ(engine.GetImageSize(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadFileFailures,
    testing::Values(LoadFileFailure{"NullPath", nullptr, NULL_POINTER, true},
                    LoadFileFailure{"EmptyPath", "", ERR_NO_FILE_NAME, true},
                    LoadFileFailure{"Missing", "/nonexistent/tarvo/image.bin", FILE_NOT_FOUND, false},
                    LoadFileFailure{"Directory", "<dir>", FILE_NOT_FOUND, false}),
    [](const testing::TestParamInfo<LoadFileFailure>& info) { return std::string(info.param.name); });

TEST(LoadFile, MissingFileAfterLoadDataLeavesNothingToFlash) {
    Engine engine;
    const auto bytes = pattern(64, 1);
    ASSERT_EQ(engine.LoadData(bytes.data(), 64), VX_OK);
    EXPECT_EQ(engine.LoadFile("/nonexistent/image.bin"), FILE_NOT_FOUND);
    // No image: ProgramStart refuses before it touches the transport.
    EXPECT_EQ(engine.ProgramStart(5), FILE_EMPTY);
}

TEST(ProgramStart, KeepsTheLowSixteenBitsOfTheAddress) {
    struct Case {
        int32_t address;
        uint16_t stored;
    };
    for (const Case c : {Case{0x1234, 0x1234}, Case{-3, 0xFFFD}, Case{0x7FFFFFFF, 0xFFFF}, Case{0x12345, 0x2345}}) {
        Engine engine;
        // With no image loaded the run ends at once, yet the address must already be stored by
        // then: -3 is 0xFFFFFFFD and leaves 0xFFFD, 0x12345 leaves 0x2345.
        EXPECT_EQ(engine.ProgramStart(c.address), FILE_EMPTY);
        EXPECT_EQ(engine.unit_address, c.stored) << c.address;
    }
}

TEST(CalcCrc16, CheckValues) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The usual check string of CRC-16 with polynomial 0x1021 and start value 0xFFFF.
    EXPECT_EQ(TProgramming::calc_crc16(text, 9), 0x29B1);
    const uint8_t zeros[64] = {};
    EXPECT_EQ(TProgramming::calc_crc16(zeros, 64), 0xD6DA);
    // With no bytes to process, the start value comes back unchanged.
    EXPECT_EQ(TProgramming::calc_crc16(text, 0), 0xFFFF);
}

}  // namespace
