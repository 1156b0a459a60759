// Status codes shared by every operation of the programme, and their texts.
#pragma once

#include <cstdint>

// One status-code space. Held and compared as unsigned 32-bit; 0 is success.
// The same type is thrown, by value, when memory for an image buffer cannot
// be had (MEMORY_ALLOCATION_ERROR).
enum E_ERROR_CODES : uint32_t {
    // 0x0000 general
    VX_OK = 0x0000,
    TIMEOUT_ERROR = 0x0001,
    NULL_POINTER = 0x0002,
    PARAMETERS_ERROR = 0x0003,
    MEMORY_ALLOCATION_ERROR = 0x0004,
    NOT_INITIALIZED = 0x0005,
    ALREADY_INITIALIZED = 0x0006,
    TIMESTAMP_INVALID = 0x0007,
    EVENT_BUSY = 0x0008,
    // 0x1000 specific
    ERR_SPECIFIC = 0x1000,
    CMD_BRAKE_RTE = 0x1001,
    USB_RF_ACK_FAILED = 0x1002,
    NO_RF_PACKET_DATA = 0x1003,
    TRANSFER_WRITING_ERROR = 0x1004,
    EVENT_WAKEUP_BUSY = 0x1005,
    // 0x2000 resource
    RESOURCE_NOT_ACQUIRED = 0x2000,
    RESOURCE_ALREADY_ACQUIRED = 0x2001,
    RESOURCE_BUSY = 0x2002,
    // 0x3000 file
    FILE_OVERSIZE = 0x3000,
    FILE_EMPTY = 0x3001,
    FILE_LOCKED = 0x3002,
    FILE_NOT_FOUND = 0x3003,
    ERR_NO_FILE_NAME = 0x3004,
    // 0x4000 data
    ERR_DATA = 0x4000,
    ERR_BUFFER_EMPTY = 0x4001,
    ERR_BUFFER_OVERFLOW = 0x4002,
    ERR_CHECKSUM = 0x4003,
    LOG_NOT_CORRECT = 0x4004,
    // 0x7000 list
    LIST_ERROR = 0x7000,
    ITEM_IS_ALREADY_IN_LIST = 0x7001,
    ITEM_NOT_IN_LIST = 0x7002,
    ITEM_NOT_VALID = 0x7003,
    // 0x8000 device
    NO_DEVICES = 0x8000,
    DEVICE_OPENING_ERROR = 0x8001,
    DEVICE_CAN_NOT_OPEN = 0x8002,
    DEVICE_ALREADY_OPENED = 0x8003,
    DEVICE_NOT_OPENED = 0x8004,
    DEVICE_INDEX_OUT_OF_BOUND = 0x8005,
    DEVICE_CLOSE_ERROR = 0x8006,
    // 0x9000 command response
    ERR_COMMAND_RESPONSE = 0x9000,
    CMD_RESPONSE_UNKNOWN_COMMAND = 0x9001,
    CMD_RESPONSE_WRONG_CMD = 0x9002,
    CMD_RESPONSE_COMMAND_FAILED = 0x9003,
    CMD_RESPONSE_UNSUCCESS = 0x9004,
    CMD_RESPONSE_NO_AUTHORIZATION = 0x9005,
    CMD_RESPONSE_SIZE_OVERFLOW = 0x9006,
    CMD_RESPONSE_NO_DATA = 0x9007,
    // 0xA000 thread and object
    THREAD_FAILURE = 0xA000,
    ERR_OBJ_NOT_CREATED = 0xA001,
    // 0xB000 state machine
    ERR_STATE_MACHINE = 0xB000,
    ERR_SM_IDLE__NO_RESPONSE = 0xB001,
    ERR_SM_COMMAND_IN_PROGRESS = 0xB002,
    ERR_SM_NOT_IDLE = 0xB003,
    ERR_SM_CMD_NOT_STARTED = 0xB004,
    // 0xD000 reader
    READER_ERRORS_ = 0xD000,
    READER_UID_ERROR = 0xD001,
    READER_LOG_ERROR = 0xD002,
    // 0xE000 Hamming link
    VX_HAMMING_ERROR = 0xE000,
    VX_HAMMING_NOT_ACK = 0xE001,
    VX_HAMMING_WRONG_ACK = 0xE002,
    VX_HAMMING_WRONG_REPLAY = 0xE003,
    ERROR_SOME_REPLAY_FAULT = 0xE004,
    VX_HAMMING_TERR_TIMEOUT = 0xE005,
    VX_HAMMING_TERR_BAD_FRAME = 0xE006,
    VX_HAMMING_TERR_BAD_SUM = 0xE007,
    VX_HAMMING_TERR_BAD_CODE = 0xE008,
    VX_HAMMING_TERR_TOO_OLD = 0xE009,
    VX_HAMMING_TERR_NOISE = 0xE00A,
    VX_HAMMING_TERR_ERROR_MASK = 0xE00B,
    // 0xF000 FTDI adapter
    NO_FTDI_COMM_DEVICES = 0xF000,
    NO_FTDI_COMM_DEVICES_OPENED = 0xF001,
    ERR_FTDI = 0xF002,
    ERR_FTDI_READ = 0xF003,
    ERR_FTDI_READ_LESS_DATA = 0xF004,
    ERR_FTDI_WRITE = 0xF005,
    ERR_FTDI_WRITE_LESS_DATA = 0xF006,
    VX_FT_ERROR_SET_TIMEOUT = 0xF007,
    // 0xF100 driver band: 0xF100 + driver status
    VX_FT_INVALID_HANDLE = 0xF101,
    VX_FT_DEVICE_NOT_FOUND = 0xF102,
    VX_FT_DEVICE_NOT_OPENED = 0xF103,
    VX_FT_IO_ERROR = 0xF104,
    VX_FT_INSUFFICIENT_RESOURCES = 0xF105,
    VX_FT_INVALID_PARAMETER = 0xF106,
    VX_FT_INVALID_BAUD_RATE = 0xF107,
    VX_FT_DEVICE_NOT_OPENED_FOR_ERASE = 0xF108,
    VX_FT_DEVICE_NOT_OPENED_FOR_WRITE = 0xF109,
    VX_FT_FAILED_TO_WRITE_DEVICE = 0xF10A,
    VX_FT_EEPROM_READ_FAILED = 0xF10B,
    VX_FT_EEPROM_WRITE_FAILED = 0xF10C,
    VX_FT_EEPROM_ERASE_FAILED = 0xF10D,
    VX_FT_EEPROM_NOT_PRESENT = 0xF10E,
    VX_FT_EEPROM_NOT_PROGRAMMED = 0xF10F,
    VX_FT_INVALID_ARGS = 0xF110,
    VX_FT_NOT_SUPPORTED = 0xF111,
    VX_FT_OTHER_ERROR = 0xF112,
    VX_FT_DEVICE_LIST_NOT_READY = 0xF113,
    // top values
    NOT_IMPLEMENTED = 0xFFFFFFFE,
    UNKNOWN_ERROR = 0xFFFFFFFF,
};

// Base of the driver band: a driver status s other than 0 maps to this + s.
constexpr uint32_t VX_FT_STATUS_BASE = 0xF100;

// Number of named codes.
constexpr int STATUS_CODE_COUNT = 98;

// The bare name of a code, "ERR_CHECKSUM": a text of the table, never
// overwritten; "__????__UNDEFINED ERROR___" for a code without a name.
const char* status_code_name(uint32_t code);

// "{%i(0x%02X): NAME}" in a process-wide 128-byte buffer that the next call
// overwrites. Every 32-bit value has a text.
const char* status_name(uint32_t code);

// "<stage> : " (or "STATUS:>> " without a stage) followed by status_name(code),
// in a process-wide 512-byte buffer of its own that the next call overwrites.
// A stage text longer than 455 characters is cut so the whole message fits.
const char* status_message(uint32_t code, const char* stage = nullptr);

// Size of the two buffers, for callers and tests.
constexpr unsigned STATUS_NAME_BUFFER_SIZE = 128;
constexpr unsigned STATUS_MESSAGE_BUFFER_SIZE = 512;
