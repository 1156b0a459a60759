// Names of frame types, frame bytes, command codes and reply codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hamming/protocol_names.h"

namespace {

// Checks the exact bracketed texts that four lookup functions return for frame types, type bytes,
// command codes and reply codes. The two code functions are run over every byte value against
// tables kept here, where a byte without a row must come out as UNKNOWN. A table of single
// examples adds arguments above one byte, and a last test pins down how long a returned text stays
// valid.
struct NamedByte {
    uint32_t byte;
    const char* name;
};

// Every command code with its name as the units' protocol spells it.
constexpr NamedByte COMMAND_NAMES[] = {
    {0x10, "PASSWORD1"},
    {0x11, "PASSWORD2"},
    {0x12, "PASSWORD3"},
    {0x14, "GET_TIME"},
    {0x16, "QUERY_VERSION"},
    {0x1A, "SET_SERIAL_NUMBER"},
    {0x1B, "GET_SERIAL_NUMBER"},
    {0x20, "CHANGE_PASSWORD"},
    {0x22, "DUMP_MEMORY"},
    {0x27, "SET_TIME_ALT"},
    {0x28, "UPLOAD_MEMORY"},
    {0x29, "LOG_DUMP_ByIDX"},
    {0x2A, "LOG_DUMP_ByTime"},
    {0x2D, "GET_LAST_RECORD_1"},
    {0x2E, "LAST_RECORD_OK"},
    {0x32, "GET_RTE_RECORD"},
    {0x3D, "EEPROM_LOCK"},
    {0x3E, "SET_TIMEZONE"},
    {0x40, "BATTERY_VOLTAGE"},
    {0x4E, "EE_RD"},
    {0x4F, "EE_WR"},
    {0x5A, "GET_SN_STR"},
    {0xA0, "CMD_GET_SPEED_STATUS"},
    {0xD7, "CMD_LOCK_ON"},
    {0xD8, "CMD_SET_RELAY_STATE"},
    {0xD9, "CMD_GET_IO_STATE"},
    {0xDA, "CMD_LIGHT_CONTROL"},
};

// Every reply code with its name.
constexpr NamedByte REPLY_NAMES[] = {
    {0x01, "CMD_VALIDITY"},     {0x0A, "CURRENT_TIME"},      {0x0B, "MEMORY_DUMP"},
    {0x0C, "SYSTEM_VERSION_1"}, {0x0D, "SYSTEM_VERSION_2"},  {0x13, "SERIAL_OK"},
    {0x14, "SERIAL_WRONG"},     {0x1D, "LAST_RECORD_1"},     {0x1E, "LAST_RECORD_2"},
    {0x1F, "LAST_RECORD_3"},    {0x20, "LAST_RECORD_4"},     {0x21, "NO_RECORD"},
    {0x22, "LOG_ERROR"},        {0x2C, "RPL_TIMEZONE_INFO"}, {0x2D, "GET_LAST_RECORD_1"},
    {0x40, "SET_TIME_OK"},      {0x43, "VBAT_OK"},           {0x44, "VBAT_BAD"},
    {0x5B, "GET_SN_STR_OK_0"},  {0x5C, "GET_SN_STR_OK_2"},   {0xA0, "CMD_GET_SPEED_STATUS"},
    {0xFE, "CMD_UNKNOWN"},
};

// Returns a std::string, so the text outlives the local buffer. Byte 0x0A with CURRENT_TIME gives
// "[0A:CURRENT_TIME]"; the longest name here, 20 characters, needs 25 of the 64.
std::string bracketed(uint32_t byte, const char* name) {
    char text[64];
    std::snprintf(text, sizeof text, "[%02X:%s]", byte, name);
    return text;
}

// Searches the half-open range from begin to end and returns null for a byte without a row, which
// the callers turn into UNKNOWN.
const NamedByte* find(const NamedByte* begin, const NamedByte* end, uint32_t byte) {
    for (const NamedByte* p = begin; p != end; ++p) {
        if (p->byte == byte) return p;
    }
    return nullptr;
}

TEST(CommandCodeName, EveryByteValue) {
    // Guards the table itself: if a row were lost, the loop would silently expect UNKNOWN for that
    // byte.
    ASSERT_EQ(std::size(COMMAND_NAMES), 27u);
    // The counter is wider than a byte, since an 8-bit one would wrap from 255 to 0 and never end
    // the loop. Of the 256 values, 27 have a name and 229 must give UNKNOWN.
    for (uint32_t byte = 0; byte < 256; ++byte) {
        const NamedByte* named = find(std::begin(COMMAND_NAMES), std::end(COMMAND_NAMES), byte);
        // The right-hand side is a std::string, so the texts are compared and not the pointers.
        EXPECT_EQ(CommandCodeName(byte), bracketed(byte, named ? named->name : "UNKNOWN"));
    }
}

TEST(ReplyCodeName, EveryByteValue) {
    ASSERT_EQ(std::size(REPLY_NAMES), 22u);
    for (uint32_t byte = 0; byte < 256; ++byte) {
        const NamedByte* named = find(std::begin(REPLY_NAMES), std::end(REPLY_NAMES), byte);
        // A reply byte is looked up in its own table, because the same byte can carry another name
        // as a command: 0x14 is SERIAL_WRONG here and GET_TIME there.
        EXPECT_EQ(ReplyCodeName(byte), bracketed(byte, named ? named->name : "UNKNOWN"));
    }
}

struct NameCase {
    // The four functions share this signature, which lets one table hold cases for all of them.
    const char* (*function)(uint32_t);
    uint32_t argument;
    const char* text;
};

class NameText : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameText, IsExact) {
    const NameCase& c = GetParam();
    EXPECT_STREQ(c.function(c.argument), c.text);
}

// The functions treat large arguments differently. FrameTypeName compares the whole value, so
// 0x101 is unknown although its low byte is 1. The other functions keep the low byte: 0x110
// becomes 0x10 and 0xFFFFFFD8 becomes 0xD8.
INSTANTIATE_TEST_SUITE_P(
    Examples, NameText,
    ::testing::Values(
        NameCase{FrameTypeName, 0, "[FRAME_TYPE_UNKNOWN]"}, NameCase{FrameTypeName, 1, "[ASYNC]"},
        NameCase{FrameTypeName, 2, "[INTRO]"}, NameCase{FrameTypeName, 3, "[  ACK]"},
        NameCase{FrameTypeName, 4, "[REPLY]"}, NameCase{FrameTypeName, 5, "[FRAME_TYPE_UNKNOWN]"},
        NameCase{FrameTypeName, 0x101, "[FRAME_TYPE_UNKNOWN]"},  // the whole value counts
        NameCase{FrameTypeName, 0xFFFFFFFF, "[FRAME_TYPE_UNKNOWN]"}, NameCase{TypeByteName, 0x81, "[81:FRAME_START]"},
        NameCase{TypeByteName, 0x7E, "[7E:FRAME_TYPE_ASYNC]"}, NameCase{TypeByteName, 0x77, "[77:FRAME_TYPE_INTRO]"},
        NameCase{TypeByteName, 0xE7, "[E7:FRAME_TYPE_ACK]"}, NameCase{TypeByteName, 0xEE, "[EE:FRAME_TYPE_REPLY]"},
        NameCase{TypeByteName, 0x00, "[00:FRAME_TYPE_UNKNOWN]"},
        NameCase{TypeByteName, 0xBD, "[BD:FRAME_TYPE_UNKNOWN]"},
        NameCase{TypeByteName, 0x17E, "[7E:FRAME_TYPE_ASYNC]"},  // only the low byte counts
        NameCase{CommandCodeName, 0x110, "[10:PASSWORD1]"}, NameCase{CommandCodeName, 0x1C, "[1C:UNKNOWN]"},
        NameCase{CommandCodeName, 0xFE, "[FE:UNKNOWN]"},
        NameCase{CommandCodeName, 0xFFFFFFD8, "[D8:CMD_SET_RELAY_STATE]"},
        NameCase{ReplyCodeName, 0x0A, "[0A:CURRENT_TIME]"}, NameCase{ReplyCodeName, 0xFE, "[FE:CMD_UNKNOWN]"},
        NameCase{ReplyCodeName, 0xFF, "[FF:UNKNOWN]"},
        // The same byte in the two code tables.
        NameCase{CommandCodeName, 0x14, "[14:GET_TIME]"}, NameCase{ReplyCodeName, 0x14, "[14:SERIAL_WRONG]"},
        NameCase{CommandCodeName, 0x2D, "[2D:GET_LAST_RECORD_1]"},
        NameCase{ReplyCodeName, 0x2D, "[2D:GET_LAST_RECORD_1]"}));

TEST(NameBuffers, EachFunctionHasItsOwn) {
    // All four calls come before the first comparison; with a buffer shared between functions, the
    // earlier pointers would show a later text.
    const char* command = CommandCodeName(0x16);
    const char* reply = ReplyCodeName(0x0A);
    const char* byte = TypeByteName(0xEE);
    const char* type = FrameTypeName(3);
    EXPECT_STREQ(command, "[16:QUERY_VERSION]");
    EXPECT_STREQ(reply, "[0A:CURRENT_TIME]");
    EXPECT_STREQ(byte, "[EE:FRAME_TYPE_REPLY]");
    EXPECT_STREQ(type, "[  ACK]");

    // A second call of the same function overwrites its text.
    const char* again = CommandCodeName(0x10);
    // Compares addresses: both calls return the same buffer. A caller that needs the text beyond
    // the next call of the same function has to copy it.
    EXPECT_EQ(again, command);
    EXPECT_STREQ(command, "[10:PASSWORD1]");
}

}  // namespace
