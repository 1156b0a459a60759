// The transport object's life: cleared state, close, the lock, status names.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "status/status_codes.h"
#include "tests/transport/tftdi_probe.h"

namespace dd = driver_double;
using Lines = std::vector<std::string>;

// The inner scope ends the object's life before the last check, so the log can be compared before
// and after destruction.
TEST_F(TransportTest, ConstructedObjectIsClearedAndMakesNoDriverCall) {
    {
        TFTDIProbe ftdi;
        EXPECT_EQ(nullptr, ftdi.get_handle());
        // All ones stands for "not read from a device"; close puts the same value back.
        EXPECT_EQ(0xFFFFFFFFu, ftdi.get_device_id());
        EXPECT_EQ(0xFFFFFFFFu, ftdi.ftDevice);
        EXPECT_STREQ("", ftdi.get_serial_number());
        EXPECT_STREQ("", ftdi.description);
        EXPECT_EQ(0u, ftdi.lastWriteTick);
        EXPECT_NE(nullptr, ftdi.semaphore);
        EXPECT_TRUE(dd::log().empty());
    }
    // Destruction closes even the null handle.
    EXPECT_EQ(Lines({"FT_Close(null)"}), dd::log());
}

TEST_F(TransportTest, DestructorClosesTheOpenDevice) {
    dd::add_device("A1");
    {
        TFTDI ftdi;
        ASSERT_EQ(0u, ftdi.open_by_index(0, 250000, 1000));
        // Drops the calls made by opening, so that only the destructor's own call is left to
        // compare.
        dd::clear_log();
    }
    EXPECT_EQ(Lines({"FT_Close(h0)"}), dd::log());
}

// The driver refuses the null handle, and close reports what it answered.
TEST_F(TransportTest, CloseWithoutDeviceAsksTheDriverWithTheNullHandle) {
    TFTDI ftdi;
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_INVALID_HANDLE), ftdi.close());
    // The first close got the double's own refusal of a null handle. This scripted status replaces
    // it, which shows that close passes on the driver's answer instead of one fixed code.
    dd::fail("FT_Close", {FT_IO_ERROR});
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_IO_ERROR), ftdi.close());
    EXPECT_EQ(Lines({"FT_Close(null)", "FT_Close(null)"}), dd::log());
    EXPECT_EQ(nullptr, ftdi.get_handle());
}

// The status of FT_Close is returned, but it doesn't decide whether the fields are cleared. A
// failed close therefore leaves no old handle behind.
TEST_F(OpenTransportTest, CloseClearsTheStateEvenWhenTheDriverFails) {
    // Makes sure there is something to clear, or the empty text further down would prove nothing.
    EXPECT_STREQ("A1", ftdi.get_serial_number());
    dd::fail("FT_Close", {FT_IO_ERROR});
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_IO_ERROR), ftdi.close());
    EXPECT_EQ(Lines({"FT_Close(h0)"}), dd::log());
    EXPECT_EQ(nullptr, ftdi.get_handle());
    EXPECT_STREQ("", ftdi.get_serial_number());
    EXPECT_STREQ("", ftdi.description);
    EXPECT_EQ(0xFFFFFFFFu, ftdi.get_device_id());
    EXPECT_EQ(0xFFFFFFFFu, ftdi.ftDevice);
}

// The lock doesn't know its owner: a second acquire from the same thread waits like one from
// another thread, so nested calls must not take it twice.
TEST_F(TransportTest, TimedAcquireOfATakenLockTimesOutAndLeavesItWithItsHolder) {
    TFTDI ftdi;
    EXPECT_EQ(0u, ftdi.acquire());
    // A timed-out acquire takes nothing and needs no release. After two of them a single release
    // frees the lock.
    EXPECT_EQ(OS_WAIT_TIMEOUT, ftdi.acquire(50));
    EXPECT_EQ(OS_WAIT_TIMEOUT, ftdi.acquire(0));  // still taken
    EXPECT_EQ(0u, ftdi.release());
    EXPECT_EQ(0u, ftdi.acquire(0));  // free again
    EXPECT_EQ(0u, ftdi.release());
    // A second release has nothing to give back.
    EXPECT_EQ(static_cast<uint32_t>(RESOURCE_NOT_ACQUIRED), ftdi.release());
    EXPECT_TRUE(dd::log().empty());
}

TEST_F(TransportTest, WithoutASemaphoreAcquireFailsAndReleaseReportsNotAcquired) {
    TFTDIProbe ftdi;
    // The real semaphore is destroyed before the pointer is cleared, or it would leak. acquire
    // then reports a failed wait, which is not the same as a time-out.
    os_semaphore_destroy(ftdi.semaphore);
    ftdi.semaphore = nullptr;
    EXPECT_EQ(OS_WAIT_FAILED, ftdi.acquire(10));
    EXPECT_EQ(static_cast<uint32_t>(RESOURCE_NOT_ACQUIRED), ftdi.release());
}

struct StatusNameCase {
    FT_STATUS status;
    const char* name;
};

// Shown in the test list instead of the bytes of the case.
inline void PrintTo(const StatusNameCase& c, std::ostream* os) { *os << c.status; }

// Needs no driver double, since ft_status_name is static and works from the number alone.
class FtStatusName : public ::testing::TestWithParam<StatusNameCase> {};

TEST_P(FtStatusName, NumberInBracketsThenTheName) {
    EXPECT_STREQ(GetParam().name, TFTDI::ft_status_name(GetParam().status));
}

// 19 is the last status with a name and 20 the first without one. The number is printed as signed,
// so 0xFFFFFFFF appears as -1.
INSTANTIATE_TEST_SUITE_P(Statuses, FtStatusName,
                         ::testing::Values(StatusNameCase{0, "[0]:FT_OK"}, StatusNameCase{1, "[1]:FT_INVALID_HANDLE"},
                                           StatusNameCase{4, "[4]:FT_IO_ERROR"},
                                           StatusNameCase{19, "[19]:FT_DEVICE_LIST_NOT_READY"},
                                           StatusNameCase{20, "[20]:__UNKNOWN_FT_STATUS__"},
                                           StatusNameCase{255, "[255]:__UNKNOWN_FT_STATUS__"},
                                           StatusNameCase{0xFFFFFFFFu, "[-1]:__UNKNOWN_FT_STATUS__"}));

// Checks zero and both ends of the named statuses, 1 and 19. Success has to stay 0, because
// callers compare the result of open with 0.
TEST(DriverStatusMapping, OkIsZeroAndEveryFailureEntersTheDriverBand) {
    EXPECT_EQ(0u, TFTDI::map_status(FT_OK));
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_INVALID_HANDLE), TFTDI::map_status(FT_INVALID_HANDLE));
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_DEVICE_LIST_NOT_READY), TFTDI::map_status(FT_DEVICE_LIST_NOT_READY));
}
