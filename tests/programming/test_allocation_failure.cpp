// An image buffer that cannot be had: LoadData throws MEMORY_ALLOCATION_ERROR,
// LoadFile catches it and reports FILE_NOT_FOUND with no image. This test
// links its own image_allocate in place of the engine's.
#include <gtest/gtest.h>

#include <cstdlib>

#include "programming/image_allocation.h"
#include "programming/tprogramming.h"
#include "status/status_codes.h"
#include "tests/support/temp_file.h"

namespace {
bool g_fail_allocation = false;
}

uint8_t* image_allocate(uint32_t size) {
    if (g_fail_allocation) return nullptr;
    return static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
}
void image_release(uint8_t* buffer) { std::free(buffer); }

namespace {

TEST(AllocationFailure, LoadDataThrowsTheStatusByValueAndKeepsNoImage) {
    TProgramming engine(0);
    const uint8_t bytes[64] = {1, 2, 3};
    ASSERT_EQ(engine.LoadData(bytes, 64), VX_OK);
    g_fail_allocation = true;
    try {
        (void)engine.LoadData(bytes, 64);
        ADD_FAILURE() << "no exception";
    } catch (E_ERROR_CODES code) {
        EXPECT_EQ(code, MEMORY_ALLOCATION_ERROR);
    }
    g_fail_allocation = false;
    EXPECT_EQ(engine.GetImage(), nullptr);
    EXPECT_EQ(engine.GetImageSize(), 0u);
}

TEST(AllocationFailure, LoadFileCatchesItAndReportsFileNotFound) {
    const TempFile file("tarvo-alloc", {'a', 'b', 'c', 'd'});
    ASSERT_FALSE(file.name().empty());
    TProgramming engine(0);
    g_fail_allocation = true;
    EXPECT_EQ(engine.LoadFile(file.path()), FILE_NOT_FOUND);
    g_fail_allocation = false;
    EXPECT_EQ(engine.GetImage(), nullptr);
}

}  // namespace
