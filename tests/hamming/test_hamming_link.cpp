// Exchanging Hamming frames with a unit through the driver double.
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hamming/frame_codec.h"
#include "hamming/hamming_link.h"
#include "platform/os_services.h"
#include "platform/os_virtual_clock.h"
#include "status/status_codes.h"
#include "tests/support/driver_double.h"

namespace dd = driver_double;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

namespace {

// Drives a TDeviceHamming link against a driver double and checks four things: the status
// returned, the bytes written, the driver calls made and the virtual time spent. A test queues the
// unit's answer with dd::feed, makes one call on the link, then looks at dd::written(), dd::log()
// and os_tick_ms(). The double and the clock are state shared by the tests, so the fixture resets
// them and opens the link before each one. The parameterised suites cover answers to SendFrame,
// its refusals, ReceiveFrame and SendPassword, whose three frames are each acknowledged before the
// next goes out.
const Bytes DATA = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
// DATA as an ASYNC frame on the wire, checksum byte 0x3F.
const Bytes ASYNC_FRAME = {0x81, 0x7E, 0x87, 0x99, 0x1E, 0xAA, 0x2D, 0x33, 0xB4, 0x4B, 0xCC,
                           0xD2, 0x55, 0xE1, 0x66, 0x78, 0xFF, 0x00, 0x1E, 0xFF, 0xBD, 0xDB};

// The frame is taken by value, so the shared constant it is built from stays unchanged. Only byte
// 1 is replaced; the coded data and the checksum are kept.
Bytes with_type_byte(Bytes frame, uint8_t type_byte) {
    frame[1] = type_byte;
    return frame;
}

// Takes the type index, such as REPLY, and not the type byte on the wire. CodeFrame gets no
// length, so data has to hold all eight bytes of a frame.
Bytes coded(uint32_t type, const Bytes& data) {
    Bytes frame(HAMMING_FRAME_SIZE);
    CodeFrame(type, data.data(), frame.data());
    return frame;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Rebuilds the text the double logs for a write, with the byte count first: the bytes 81 7E give
// "FT_Write(h0, 2: 81 7E)".
std::string write_line(const Bytes& bytes) {
    std::string line = "FT_Write(h0, " + std::to_string(bytes.size()) + ":";
    // Room for a space, two hex digits and the terminating null.
    char text[4];
    for (uint8_t b : bytes) {
        std::snprintf(text, sizeof text, " %02X", b);
        line += text;
    }
    return line + ")";
}

// Has to stay below ASYNC_FRAME: constants of one file are initialised in the order of their
// definition. The frame passes as a valid acknowledgement with the ASYNC checksum, so the checksum
// does not depend on the type byte.
const Bytes ACK_ECHO = with_type_byte(ASYNC_FRAME, FRAME_TYPE_BYTE_ACK);

// The read time-out the link is opened with.
constexpr uint64_t READ_TIMEOUT_MS = 1000;

}  // namespace

// A unit behind the double's one adapter, opened and configured; the log
// and the virtual clock start after the open.
class HammingLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dd::reset();
        dd::add_device("A1");
        // When this fails, GoogleTest skips the test body, so no test runs on a link that did not
        // open.
        ASSERT_EQ(0u, link.open_by_index(0, 250000, READ_TIMEOUT_MS));
        dd::clear_log();
        os_virtual_set_us(0);
    }
    // The fixture, and link with it, is destroyed after TearDown, so the link's destructor runs
    // against a double that has already been reset.
    void TearDown() override { dd::reset(); }

    TDeviceHamming link;
};

// ---- SendFrame, waiting for the acknowledgement ---------------------------

struct AnswerCase {
    const char* name;
    Bytes answer;  // what the unit sends back
    uint32_t expected;
    // The hunt reads single bytes up to the start byte 0x81, and one more read fetches the other
    // 21. A plain answer takes 1 + 1 = 2 reads; three stray bytes in front make it 3 + 1 + 1 = 5.
    int reads;  // FT_Read calls the hunt and the rest take
};

// Shown in the test list instead of the bytes of the case.
inline void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class SendFrameAnswer : public HammingLinkTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SendFrameAnswer, ChecksTheUnitsAnswer) {
    // The answer is queued before the frame is sent, so these cases rely on fed bytes outlasting
    // the purge that SendFrame makes before its write.
    dd::feed(GetParam().answer);
    EXPECT_EQ(GetParam().expected, link.SendFrame(DATA.data(), true));

    EXPECT_EQ(ASYNC_FRAME, dd::written());
    const Lines& log = dd::log();
    // Fatal, because begin() + 3 below would run past the end of a shorter log.
    ASSERT_GE(log.size(), 3u);
    // Only the first three calls are compared, since the reads after them differ from case to case
    // and are counted separately.
    EXPECT_EQ(Lines({"FT_GetDeviceInfo(h0, null)", "FT_Purge(h0, 3)", write_line(ASYNC_FRAME)}),
              Lines(log.begin(), log.begin() + 3));
    EXPECT_EQ(GetParam().reads, dd::call_count("FT_Read"));
    // The pause before the answer, and the read time-out when the answer falls short.
    const uint64_t waited = GetParam().expected == ERR_FTDI_READ_LESS_DATA ? READ_TIMEOUT_MS : 0;
    // A complete answer leaves the clock at 2 ms; NoAnswerIsTheReadStatusAfterOneRead and
    // AnswerCutShort end at 2 + 1000 = 1002.
    EXPECT_EQ(2u + waited, os_tick_ms());
}

// Decoding is judged before the type: a broken reply gives its decode status and not
// VX_HAMMING_NOT_ACK. An intact acknowledgement still has to echo the data sent, so a last byte of
// 0xF1 instead of 0xF0 gives VX_HAMMING_WRONG_ACK. AnswerCutShort feeds 12 of the 22 bytes: the
// first read takes the start byte, the second gets only 11 of the remaining 21.
INSTANTIATE_TEST_SUITE_P(
    Answers, SendFrameAnswer,
    ::testing::Values(
        AnswerCase{"Acknowledged", ACK_ECHO, VX_OK, 2},
        AnswerCase{"StrayBytesBeforeTheStartAreDropped", concat({0x00, 0xFF, 0xBD}, ACK_ECHO), VX_OK, 5},
        AnswerCase{"ReplyIsNotAnAcknowledgement", coded(REPLY, DATA), VX_HAMMING_NOT_ACK, 2},
        AnswerCase{"TypeByteZeroIsABadFrame", with_type_byte(ASYNC_FRAME, 0x00), VX_HAMMING_TERR_BAD_FRAME, 2},
        AnswerCase{"BrokenReplyGivesTheDecodeStatus",
                   [] {
                       Bytes frame = coded(REPLY, DATA);
                       frame[20] = 0xBC;
                       return frame;
                   }(),
                   VX_HAMMING_TERR_BAD_FRAME, 2},
        AnswerCase{"AckWithOneWrongBitIsNoise",
                   [] {
                       Bytes frame = ACK_ECHO;
                       // Turns 0xAA into 0xAB. One wrong bit is enough to reject the
                       // acknowledgement, even though the rest of the frame is intact.
                       frame[5] ^= 0x01;
                       return frame;
                   }(),
                   VX_HAMMING_TERR_NOISE, 2},
        AnswerCase{"AckEchoingOtherDataIsWrongAck", coded(ACK, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1}),
                   VX_HAMMING_WRONG_ACK, 2},
        AnswerCase{"NoAnswerIsTheReadStatusAfterOneRead", {}, ERR_FTDI_READ_LESS_DATA, 1},
        AnswerCase{"AnswerCutShort", Bytes(ACK_ECHO.begin(), ACK_ECHO.begin() + 12), ERR_FTDI_READ_LESS_DATA, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HammingLinkTest, FailingReadsEndTheHunt) {
    dd::feed({0x00, 0x00});
    // The empty first step lets one read succeed, which drops a stray 0x00. The next three fail,
    // and the third failure in a row ends the hunt: 1 + 3 = 4 calls.
    dd::read_steps({{}, {FT_IO_ERROR}, {FT_IO_ERROR}, {FT_IO_ERROR}});
    EXPECT_EQ(static_cast<uint32_t>(ERR_FTDI_READ), link.SendFrame(DATA.data(), true));
    EXPECT_EQ(4, dd::call_count("FT_Read"));
}

// ---- SendFrame without waiting, and before anything is sent ----------------

TEST_F(HammingLinkTest, WithoutWaitingOneFrameIsWrittenAfterThePurgeAndNothingIsRead) {
    // An answer is ready on purpose: if SendFrame did read, the FT_Read would show up in the log
    // compared below.
    dd::feed(ACK_ECHO);
    EXPECT_EQ(0u, link.SendFrame(DATA.data(), false));
    EXPECT_EQ(Lines({"FT_GetDeviceInfo(h0, null)", "FT_Purge(h0, 3)", write_line(ASYNC_FRAME)}), dd::log());
    EXPECT_EQ(22u, dd::written().size());
    EXPECT_EQ(0u, os_tick_ms());
}

TEST_F(HammingLinkTest, TheTypeIndexChoosesTheTypeByte) {
    // INTRO is the index the caller passes; FRAME_TYPE_BYTE_INTRO is what appears on the wire. All
    // other bytes must match the ASYNC frame.
    EXPECT_EQ(0u, link.SendFrame(DATA.data(), INTRO, false));
    EXPECT_EQ(with_type_byte(ASYNC_FRAME, FRAME_TYPE_BYTE_INTRO), dd::written());
}

struct RefusalCase {
    const char* name;
    bool null_data;
    bool closed;
    // Null when no driver call is made to fail.
    const char* failing_function;
    // One status for each failing call in turn. WriteFails needs three, because the link writes
    // the frame up to three times before it gives up.
    std::vector<FT_STATUS> statuses;
    uint32_t expected;
    // The complete log, not just its beginning. It is empty when the link refuses before making
    // any driver call.
    Lines log;
};

// Shown in the test list instead of the bytes of the case.
inline void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SendFrameRefused : public HammingLinkTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SendFrameRefused, StopsBeforeTheAnswer) {
    const RefusalCase& c = GetParam();
    if (c.closed) {
        ASSERT_EQ(0u, link.close());
        // Clears what close() logged, so that the comparison below sees only the calls of
        // SendFrame.
        dd::clear_log();
    }
    if (c.failing_function != nullptr) dd::fail(c.failing_function, c.statuses);
    EXPECT_EQ(c.expected, link.SendFrame(c.null_data ? nullptr : DATA.data(), true));
    EXPECT_EQ(c.log, dd::log());
    // The clock is still at zero because a refused frame never reaches the 2 ms pause before the
    // answer.
    EXPECT_EQ(0u, os_tick_ms());
}

const FT_STATUS IO = FT_IO_ERROR;

INSTANTIATE_TEST_SUITE_P(Refusals, SendFrameRefused,
                         ::testing::Values(RefusalCase{"NullData", true, false, nullptr, {}, NULL_POINTER, {}},
                                           RefusalCase{"NoDevice", false, true, nullptr, {}, NO_FTDI_COMM_DEVICES, {}},
                                           RefusalCase{"DeviceGone",
                                                       false,
                                                       false,
                                                       "FT_GetDeviceInfo",
                                                       {IO},
                                                       NO_FTDI_COMM_DEVICES_OPENED,
                                                       {"FT_GetDeviceInfo(h0, null)"}},
                                           RefusalCase{"WriteFails",
                                                       false,
                                                       false,
                                                       "FT_Write",
                                                       {IO, IO, IO},
                                                       ERR_FTDI_WRITE,
                                                       {"FT_GetDeviceInfo(h0, null)", "FT_Purge(h0, 3)",
                                                        write_line(ASYNC_FRAME), write_line(ASYNC_FRAME),
                                                        write_line(ASYNC_FRAME)}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The purge status is not passed on to the caller: the frame still goes out and SendFrame returns
// 0.
TEST_F(HammingLinkTest, AFailedPurgeDoesNotStopTheFrame) {
    dd::fail("FT_Purge", {FT_IO_ERROR});
    EXPECT_EQ(0u, link.SendFrame(DATA.data(), false));
    EXPECT_EQ(ASYNC_FRAME, dd::written());
}

// ---- ReceiveFrame ---------------------------------------------------------

struct ReceiveCase {
    const char* name;
    Bytes incoming;
    uint32_t expected;
    int32_t type;  // stored even when decoding fails; -1: left untouched
};

// Shown in the test list instead of the bytes of the case.
inline void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class FrameReception : public HammingLinkTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(FrameReception, HuntsDecodesAndTellsTheType) {
    dd::feed(GetParam().incoming);
    uint8_t data[8] = {};
    // Not a frame type, so an output left untouched can be told from the 0 that is stored for an
    // unknown type byte.
    int32_t type = -1;
    EXPECT_EQ(GetParam().expected, link.ReceiveFrame(data, &type));
    EXPECT_EQ(GetParam().type, type);
    if (GetParam().expected == VX_OK) {
        EXPECT_EQ(DATA, Bytes(data, data + 8));
    }
    // No device test, no purge, no pause; only a missing frame waits out the read time-out.
    EXPECT_EQ(static_cast<int>(dd::log().size()), dd::call_count("FT_Read"));
    EXPECT_EQ(GetParam().expected == ERR_FTDI_READ_LESS_DATA ? READ_TIMEOUT_MS : 0u, os_tick_ms());
}

// AfterStrayBytes starts with 0x7E, the type byte of an ASYNC frame, which must be dropped like
// any other byte that comes before the start byte.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameReception,
    ::testing::Values(ReceiveCase{"Reply", coded(REPLY, DATA), VX_OK, REPLY},
                      ReceiveCase{"AfterStrayBytes", concat({0x7E, 0x00}, coded(INTRO, DATA)), VX_OK, INTRO},
                      ReceiveCase{"TypeByteZero", with_type_byte(ASYNC_FRAME, 0x00), VX_HAMMING_TERR_BAD_FRAME, 0},
                      ReceiveCase{"NoiseKeepsTheType",
                                  [] {
                                      Bytes frame = ACK_ECHO;
                                      // Turns 0x1E into 0x9E. The type byte is intact, so ACK is
                                      // still stored next to the noise status.
                                      frame[18] ^= 0x80;
                                      return frame;
                                  }(),
                                  VX_HAMMING_TERR_NOISE, ACK},
                      ReceiveCase{"Nothing", {}, ERR_FTDI_READ_LESS_DATA, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HammingLinkTest, ReceiveFrameWithoutTypeDecodesTheData) {
    dd::feed(ASYNC_FRAME);
    uint8_t data[8] = {};
    EXPECT_EQ(0u, link.ReceiveFrame(data));
    EXPECT_EQ(DATA, Bytes(data, data + 8));
}

// ---- SendPassword ---------------------------------------------------------

namespace {

// All fifteen bytes differ, so a slice taken from the wrong place shows up in the comparison.
const Bytes PASSWORD = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// The data of password frame k for the value 0x1234.
Bytes password_frame_data(int k, const Bytes& password) {
    // The value goes low byte first, followed by five password bytes. For k = 1 and PASSWORD this
    // gives 11 34 12 06 07 08 09 0A. The password must hold 15 bytes, as k = 2 reads up to begin()
    // + 15.
    Bytes data = {static_cast<uint8_t>(0x10 + k), 0x34, 0x12};
    data.insert(data.end(), password.begin() + 5 * k, password.begin() + 5 * k + 5);
    return data;
}

// The data bytes of the frames written so far.
std::vector<Bytes> written_frame_data() {
    std::vector<Bytes> frames;
    const Bytes& wire = dd::written();
    // Steps over whole frames only; a shorter rest at the end is left out.
    for (size_t at = 0; at + HAMMING_FRAME_SIZE <= wire.size(); at += HAMMING_FRAME_SIZE) {
        uint8_t data[8] = {};
        int32_t type = -1;
        EXPECT_EQ(0u, DecodeFrame(wire.data() + at, data, &type));
        EXPECT_EQ(static_cast<int32_t>(ASYNC), type);
        frames.emplace_back(data, data + 8);
    }
    return frames;
}

}  // namespace

struct PasswordCase {
    const char* name;
    int acknowledged;  // frames the unit acknowledges before the answer below
    Bytes last_answer;
    uint32_t expected;
    uint64_t elapsed_ms;
};

// Shown in the test list instead of the bytes of the case.
inline void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordExchange : public HammingLinkTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordExchange, SendsThreeSlicesAndStopsAtTheFirstUnacknowledged) {
    const PasswordCase& c = GetParam();
    // Each acknowledgement must echo the data of its own frame, so they are queued in the order in
    // which the frames will be sent.
    for (int k = 0; k < c.acknowledged; ++k) dd::feed(coded(ACK, password_frame_data(k, PASSWORD)));
    dd::feed(c.last_answer);

    EXPECT_EQ(c.expected, link.SendPassword(PASSWORD.data(), 0x1234));

    // The frame that gets the bad answer has been written too, hence the + 1: SecondUnanswered has
    // one acknowledged frame and two sent.
    const int sent = c.expected == VX_OK ? 3 : c.acknowledged + 1;
    std::vector<Bytes> expected_frames;
    for (int k = 0; k < sent; ++k) expected_frames.push_back(password_frame_data(k, PASSWORD));
    EXPECT_EQ(expected_frames, written_frame_data());
    EXPECT_EQ(c.elapsed_ms, os_tick_ms());
}

// AllAcknowledged takes 3 * (2 + 5) = 21 ms, so the 5 ms pause also follows the last frame.
// SecondUnanswered takes 7 ms for the first frame and 2 + 1000 for the second, 1009 in all.
INSTANTIATE_TEST_SUITE_P(
    Answers, PasswordExchange,
    ::testing::Values(PasswordCase{"AllAcknowledged", 3, {}, VX_OK, 3 * (2 + 5)},
                      // No 5 ms pause after an unacknowledged frame.
                      PasswordCase{"FirstAnsweredByAReply", 0, coded(REPLY, password_frame_data(0, PASSWORD)),
                                   VX_HAMMING_NOT_ACK, 2},
                      // The unanswered frame waits out the read time-out.
                      PasswordCase{"SecondUnanswered", 1, {}, ERR_FTDI_READ_LESS_DATA, 2 + 5 + 2 + READ_TIMEOUT_MS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HammingLinkTest, NullPasswordSendsTheDefaultOfTheBuild) {
    Bytes expected_default;
    const std::string hex = TARVO_DEFAULT_PASSWORD_HEX;
    // Two hex digits make one byte; the i + 1 bound leaves out a single digit at the end.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        expected_default.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    // Fatal, because password_frame_data slices up to byte 15 and would read past the end of a
    // shorter vector.
    ASSERT_EQ(15u, expected_default.size());
    EXPECT_EQ(expected_default, Bytes(default_password(), default_password() + 15));

    // The acknowledgements echo the expected default, so sending any other password would already
    // fail at the first frame.
    for (int k = 0; k < 3; ++k) dd::feed(coded(ACK, password_frame_data(k, expected_default)));
    EXPECT_EQ(0u, link.SendPassword(nullptr, 0x1234));
    EXPECT_EQ(std::vector<Bytes>({password_frame_data(0, expected_default), password_frame_data(1, expected_default),
                                  password_frame_data(2, expected_default)}),
              written_frame_data());
}
