// Names of frame types, frame bytes, command codes and reply codes, for the
// traces of the frame codec.
#include "hamming/protocol_names.h"

#include <array>
#include <cstdio>

#include "hamming/frame_codec.h"

namespace {

// Turns numeric protocol codes into short bracketed texts for traces. Small tables of byte and
// name pairs are expanded at compile time into 256-slot arrays, so naming a byte is one array
// access at run time. The three byte and code functions share one formatter and differ only in the
// array, buffer and fallback name they pass. Frame type indexes go through a switch instead and
// print without a hex value.
constexpr std::size_t NAME_BUFFER_SIZE = 64;
constexpr const char* UNKNOWN_CODE_NAME = "UNKNOWN";
constexpr const char* UNKNOWN_FRAME_TYPE_NAME = "FRAME_TYPE_UNKNOWN";

struct ByteName {
    uint8_t byte;
    const char* name;
};

constexpr ByteName TYPE_BYTE_NAMES[] = {
    {FRAME_START, "FRAME_START"},
    {FRAME_TYPE_BYTE_ASYNC, "FRAME_TYPE_ASYNC"},
    {FRAME_TYPE_BYTE_INTRO, "FRAME_TYPE_INTRO"},
    {FRAME_TYPE_BYTE_ACK, "FRAME_TYPE_ACK"},
    {FRAME_TYPE_BYTE_REPLY, "FRAME_TYPE_REPLY"},
};

constexpr ByteName COMMAND_CODE_NAMES[] = {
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

// Kept apart from the command codes because the same byte can mean different things in each
// direction: 0x14 is GET_TIME as a command but SERIAL_WRONG as a reply.
constexpr ByteName REPLY_CODE_NAMES[] = {
    {0x01, "CMD_VALIDITY"},     {0x0A, "CURRENT_TIME"},      {0x0B, "MEMORY_DUMP"},
    {0x0C, "SYSTEM_VERSION_1"}, {0x0D, "SYSTEM_VERSION_2"},  {0x13, "SERIAL_OK"},
    {0x14, "SERIAL_WRONG"},     {0x1D, "LAST_RECORD_1"},     {0x1E, "LAST_RECORD_2"},
    {0x1F, "LAST_RECORD_3"},    {0x20, "LAST_RECORD_4"},     {0x21, "NO_RECORD"},
    {0x22, "LOG_ERROR"},        {0x2C, "RPL_TIMEZONE_INFO"}, {0x2D, "GET_LAST_RECORD_1"},
    {0x40, "SET_TIME_OK"},      {0x43, "VBAT_OK"},           {0x44, "VBAT_BAD"},
    {0x5B, "GET_SN_STR_OK_0"},  {0x5C, "GET_SN_STR_OK_2"},   {0xA0, "CMD_GET_SPEED_STATUS"},
    {0xFE, "CMD_UNKNOWN"},
};

// One slot per byte value; null where the byte has no name.
using NameIndex = std::array<const char*, 256>;

// Unlisted slots stay null from the empty initializer, which the formatter relies on to detect
// unnamed bytes. If a byte is listed twice, the later row wins without a compile error.
template <std::size_t N>
constexpr NameIndex make_name_index(const ByteName (&names)[N]) {
    NameIndex index{};
    for (const ByteName& entry : names) index[entry.byte] = entry.name;
    return index;
}

constexpr NameIndex TYPE_BYTE_INDEX = make_name_index(TYPE_BYTE_NAMES);
constexpr NameIndex COMMAND_CODE_INDEX = make_name_index(COMMAND_CODE_NAMES);
constexpr NameIndex REPLY_CODE_INDEX = make_name_index(REPLY_CODE_NAMES);

// Adding or removing a row stops the build until this count is changed too; a repeated code still
// passes.
static_assert(std::size(COMMAND_CODE_NAMES) == 27, "27 named command codes");
static_assert(std::size(REPLY_CODE_NAMES) == 22, "22 named reply codes");

// "[XX:NAME]" for the low 8 bits of value.
const char* format_byte_name(char (&buffer)[NAME_BUFFER_SIZE], const NameIndex& index, uint32_t value,
                             const char* unknown) {
    // Masking keeps the index within the 256 slots whatever the caller passes: 0x114 becomes 0x14,
    // which as a command prints "[14:GET_TIME]". The higher bits do not show in the text.
    const uint8_t byte = static_cast<uint8_t>(value & 0xFF);
    const char* name = index[byte] != nullptr ? index[byte] : unknown;
    std::snprintf(buffer, sizeof buffer, "[%02X:%s]", static_cast<unsigned>(byte), name);
    return buffer;
}

// Separate buffers let one trace line use a result from each function. Two results of the same
// function in one line would both show the later text, and nothing here locks the buffers between
// threads.
char frame_type_name_buffer[NAME_BUFFER_SIZE];
char type_byte_name_buffer[NAME_BUFFER_SIZE];
char command_code_name_buffer[NAME_BUFFER_SIZE];
char reply_code_name_buffer[NAME_BUFFER_SIZE];

}  // namespace

// Takes the type index, not the byte sent in the frame, and does not mask it, so any value outside
// the four cases gives "[FRAME_TYPE_UNKNOWN]".
const char* FrameTypeName(uint32_t type_index) {
    const char* name = UNKNOWN_FRAME_TYPE_NAME;
    switch (type_index) {
        case ASYNC: name = "ASYNC"; break;
        case INTRO: name = "INTRO"; break;
        case ACK: name = "  ACK"; break;  // padded to the width of the other four
        case REPLY: name = "REPLY"; break;
        default: break;
    }
    std::snprintf(frame_type_name_buffer, sizeof frame_type_name_buffer, "[%s]", name);
    return frame_type_name_buffer;
}

const char* TypeByteName(uint32_t byte) {
    return format_byte_name(type_byte_name_buffer, TYPE_BYTE_INDEX, byte, UNKNOWN_FRAME_TYPE_NAME);
}

const char* CommandCodeName(uint32_t code) {
    return format_byte_name(command_code_name_buffer, COMMAND_CODE_INDEX, code, UNKNOWN_CODE_NAME);
}

const char* ReplyCodeName(uint32_t code) {
    return format_byte_name(reply_code_name_buffer, REPLY_CODE_INDEX, code, UNKNOWN_CODE_NAME);
}
