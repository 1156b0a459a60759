// Reading and writing with bounded retries, the queue, purge, RTS, time-outs.
#include <ostream>
#include <string>
#include <vector>

#include "status/status_codes.h"
#include "tests/transport/tftdi_probe.h"

namespace dd = driver_double;
using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// ---- read and write: up to three driver calls, no retry of a short one ----

enum class Direction { Read, Write };

// One scripted transfer of four bytes: the steps the driver double plays, the code the transport
// must give back, and how many driver calls it may spend getting there.
struct TransferCase {
    const char* name;
    Direction direction;
    std::vector<dd::Step> steps;  // scripted driver calls, in order
    uint32_t expected;
    // Counts FT_Read or FT_Write by direction. The result alone can't tell a first-try success
    // from one on the third try.
    int driver_calls;
};

// Shown in the test list instead of the bytes of the case.
inline void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class Transfer : public OpenTransportTest, public ::testing::WithParamInterface<TransferCase> {};

// A failed status is tried again, up to three calls in all. A call that succeeds but moves fewer
// bytes than asked ends the transfer at once with its own code.
TEST_P(Transfer, RetriesFailedCallsOnly) {
    const TransferCase& c = GetParam();
    const Bytes bytes = {0x81, 0x7E, 0x00, 0xBD};
    uint8_t buffer[4] = {};
    uint32_t result = 0;
    if (c.direction == Direction::Read) {
        // All four bytes are waiting before the read, so a short result comes from the scripted
        // step and not from an empty queue.
        dd::feed(bytes);
        dd::read_steps(c.steps);
        result = ftdi.read(buffer, 4);
    } else {
        dd::write_steps(c.steps);
        result = ftdi.write(bytes.data(), 4);
    }
    EXPECT_EQ(c.expected, result);
    EXPECT_EQ(c.driver_calls, dd::call_count(c.direction == Direction::Read ? "FT_Read" : "FT_Write"));
}

const dd::Step IO_ERROR{FT_IO_ERROR};
const dd::Step OK{};
// Status is good but only 2 of the 4 bytes move, which makes the transfer short rather than
// failed.
const dd::Step AT_MOST_2{FT_OK, 2};

// ReadFailsThreeTimes keeps an unused OK as fourth step: a fourth attempt would turn the result
// into VX_OK. In ShortReadAfterAFailure, call 1 fails and is repeated, call 2 brings 2 of 4 bytes
// and stops there, hence two calls.
INSTANTIATE_TEST_SUITE_P(
    Attempts, Transfer,
    ::testing::Values(
        TransferCase{"ReadAtOnce", Direction::Read, {OK}, VX_OK, 1},
        TransferCase{"ReadAfterTwoFailures", Direction::Read, {IO_ERROR, IO_ERROR, OK}, VX_OK, 3},
        TransferCase{"ReadFailsThreeTimes", Direction::Read, {IO_ERROR, IO_ERROR, IO_ERROR, OK}, ERR_FTDI_READ, 3},
        TransferCase{"ShortReadNotRetried", Direction::Read, {AT_MOST_2, OK}, ERR_FTDI_READ_LESS_DATA, 1},
        TransferCase{"ShortReadAfterAFailure", Direction::Read, {IO_ERROR, AT_MOST_2}, ERR_FTDI_READ_LESS_DATA, 2},
        TransferCase{"WriteAtOnce", Direction::Write, {OK}, VX_OK, 1},
        TransferCase{"WriteAfterTwoFailures", Direction::Write, {IO_ERROR, IO_ERROR, OK}, VX_OK, 3},
        TransferCase{"WriteFailsThreeTimes", Direction::Write, {IO_ERROR, IO_ERROR, IO_ERROR}, ERR_FTDI_WRITE, 3},
        TransferCase{"ShortWriteNotRetried", Direction::Write, {AT_MOST_2, OK}, ERR_FTDI_WRITE_LESS_DATA, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenTransportTest, ReadWhileTheUnitIsSilentIsOneShortCall) {
    uint8_t buffer[1] = {0xAA};
    EXPECT_EQ(static_cast<uint32_t>(ERR_FTDI_READ_LESS_DATA), ftdi.read(buffer, 1));
    // Nothing arriving counts as a short read, not as a failure, so exactly one call is logged.
    EXPECT_EQ(Lines({"FT_Read(h0, 1)"}), dd::log());
}

TEST_F(OpenTransportTest, BytesOfAShortReadStayInTheBuffer) {
    dd::feed({0x41, 0x5A});
    uint8_t buffer[4] = {0, 0, 0, 0};
    // The result is a code without a byte count, so the caller can't learn from it that two bytes
    // did arrive.
    EXPECT_EQ(static_cast<uint32_t>(ERR_FTDI_READ_LESS_DATA), ftdi.read(buffer, 4));
    EXPECT_EQ(Bytes({0x41, 0x5A, 0, 0}), Bytes(buffer, buffer + 4));
}

TEST_F(OpenTransportTest, WriteHandsTheBytesToTheDriver) {
    const uint8_t bytes[] = {0xAA, 0x55, 0x01};
    EXPECT_EQ(0u, ftdi.write(bytes, 3));
    EXPECT_EQ(Lines({"FT_Write(h0, 3: AA 55 01)"}), dd::log());
}

TEST_F(TransportTest, TransferWithoutDeviceGivesTheNullHandleToTheDriver) {
    TFTDI ftdi;
    // One failure for each of the three attempts, so no attempt depends on the double's default
    // answer.
    dd::fail("FT_Write", {FT_INVALID_HANDLE, FT_INVALID_HANDLE, FT_INVALID_HANDLE});
    dd::fail("FT_Read", {FT_INVALID_HANDLE, FT_INVALID_HANDLE, FT_INVALID_HANDLE});
    uint8_t byte = 0x55;
    EXPECT_EQ(static_cast<uint32_t>(ERR_FTDI_WRITE), ftdi.write(&byte, 1));
    EXPECT_EQ(static_cast<uint32_t>(ERR_FTDI_READ), ftdi.read(&byte, 1));
    // The transport doesn't stop a call for want of a handle: the driver's refusal is retried like
    // other failures, then reported as a plain write or read error.
    EXPECT_EQ(Lines({"FT_Write(null, 1: 55)", "FT_Write(null, 1: 55)", "FT_Write(null, 1: 55)", "FT_Read(null, 1)",
                     "FT_Read(null, 1)", "FT_Read(null, 1)"}),
              dd::log());
}

// The tick is monotonic: a write never waits for it, not even when a test
// turns the virtual clock back.
TEST_F(OpenTransportTest, WritesNeverWaitForTheTickCounter) {
    const uint8_t byte = 0x55;
    os_virtual_set_us(5'000'000);
    EXPECT_EQ(0u, ftdi.write(&byte, 1));
    EXPECT_EQ(0u, ftdi.write(&byte, 1));  // same millisecond
    // The tick is in milliseconds: 5,000,000 us give 5000, and the second write leaves it there.
    EXPECT_EQ(5000u, ftdi.lastWriteTick);
    os_virtual_set_us(1'000);
    EXPECT_EQ(0u, ftdi.write(&byte, 1));
    EXPECT_EQ(1u, ftdi.lastWriteTick);
    // The clock still stands where the test put it, so the write let no virtual time pass.
    EXPECT_EQ(1000u, os_tick_us());
}

// ---- queue, purge, RTS and time-out ---------------------------------------

TEST_F(OpenTransportTest, AvailableCountsWaitingBytesOrGivesANegatedCode) {
    EXPECT_EQ(0, ftdi.available());
    dd::feed({1, 2, 3});
    EXPECT_EQ(3, ftdi.available());
    dd::fail("FT_GetQueueStatus", {FT_IO_ERROR});
    // Counts and errors share one signed result: zero or more is a count, below zero a negated
    // code. The failure wins although three bytes are still queued.
    EXPECT_EQ(-static_cast<int32_t>(VX_FT_IO_ERROR), ftdi.available());
}

TEST_F(OpenTransportTest, PurgeEmptiesBothQueues) {
    EXPECT_EQ(0u, ftdi.purge());
    dd::fail("FT_Purge", {FT_IO_ERROR});
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_IO_ERROR), ftdi.purge());
    // The mask 3 joins FT_PURGE_RX (1) and FT_PURGE_TX (2). Two purges give two log lines, so a
    // failed purge isn't repeated, unlike a failed transfer.
    EXPECT_EQ(Lines({"FT_Purge(h0, 3)", "FT_Purge(h0, 3)"}), dd::log());
}

TEST_F(OpenTransportTest, RtsIsAssertedThenReleased) {
    EXPECT_EQ(0u, ftdi.set_rts(true));
    EXPECT_EQ(0u, ftdi.set_rts(false));
    dd::fail("FT_ClrRts", {FT_IO_ERROR});
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_IO_ERROR), ftdi.set_rts(false));
    // The failing release appears once: its status is passed on without another try.
    EXPECT_EQ(Lines({"FT_SetRts(h0)", "FT_ClrRts(h0)", "FT_ClrRts(h0)"}), dd::log());
}

TEST_F(OpenTransportTest, SetTimeoutKeepsTheWriteTimeOut) {
    EXPECT_EQ(0u, ftdi.UART_SetTimeout(250));
    dd::fail("FT_SetTimeouts", {FT_INVALID_PARAMETER});
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_INVALID_PARAMETER), ftdi.UART_SetTimeout(0));
    // FT_SetTimeouts takes both limits together, so the write limit of 100 ms goes along with each
    // new read limit. A limit of 0 also reaches the driver, whose answer decides.
    EXPECT_EQ(Lines({"FT_SetTimeouts(h0, 250, 100)", "FT_SetTimeouts(h0, 0, 100)"}), dd::log());
}
