// Status code names and status messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "status/status_code_table.h"
#include "status/status_codes.h"

namespace {

struct NamedCode {
    E_ERROR_CODES code;
    uint32_t value;
    const char* name;
};

// Every named code as the status space defines it, letter for letter.
constexpr NamedCode ALL_NAMED_CODES[] = {
    {VX_OK, 0x0000u, "VX_OK"},
    {TIMEOUT_ERROR, 0x0001u, "TIMEOUT_ERROR"},
    {NULL_POINTER, 0x0002u, "NULL_POINTER"},
    {PARAMETERS_ERROR, 0x0003u, "PARAMETERS_ERROR"},
    {MEMORY_ALLOCATION_ERROR, 0x0004u, "MEMORY_ALLOCATION_ERROR"},
    {NOT_INITIALIZED, 0x0005u, "NOT_INITIALIZED"},
    {ALREADY_INITIALIZED, 0x0006u, "ALREADY_INITIALIZED"},
    {TIMESTAMP_INVALID, 0x0007u, "TIMESTAMP_INVALID"},
    {EVENT_BUSY, 0x0008u, "EVENT_BUSY"},
    {ERR_SPECIFIC, 0x1000u, "ERR_SPECIFIC"},
    {CMD_BRAKE_RTE, 0x1001u, "CMD_BRAKE_RTE"},
    {USB_RF_ACK_FAILED, 0x1002u, "USB_RF_ACK_FAILED"},
    {NO_RF_PACKET_DATA, 0x1003u, "NO_RF_PACKET_DATA"},
    {TRANSFER_WRITING_ERROR, 0x1004u, "TRANSFER_WRITING_ERROR"},
    {EVENT_WAKEUP_BUSY, 0x1005u, "EVENT_WAKEUP_BUSY"},
    {RESOURCE_NOT_ACQUIRED, 0x2000u, "RESOURCE_NOT_ACQUIRED"},
    {RESOURCE_ALREADY_ACQUIRED, 0x2001u, "RESOURCE_ALREADY_ACQUIRED"},
    {RESOURCE_BUSY, 0x2002u, "RESOURCE_BUSY"},
    {FILE_OVERSIZE, 0x3000u, "FILE_OVERSIZE"},
    {FILE_EMPTY, 0x3001u, "FILE_EMPTY"},
    {FILE_LOCKED, 0x3002u, "FILE_LOCKED"},
    {FILE_NOT_FOUND, 0x3003u, "FILE_NOT_FOUND"},
    {ERR_NO_FILE_NAME, 0x3004u, "ERR_NO_FILE_NAME"},
    {ERR_DATA, 0x4000u, "ERR_DATA"},
    {ERR_BUFFER_EMPTY, 0x4001u, "ERR_BUFFER_EMPTY"},
    {ERR_BUFFER_OVERFLOW, 0x4002u, "ERR_BUFFER_OVERFLOW"},
    {ERR_CHECKSUM, 0x4003u, "ERR_CHECKSUM"},
    {LOG_NOT_CORRECT, 0x4004u, "LOG_NOT_CORRECT"},
    {LIST_ERROR, 0x7000u, "LIST_ERROR"},
    {ITEM_IS_ALREADY_IN_LIST, 0x7001u, "ITEM_IS_ALREADY_IN_LIST"},
    {ITEM_NOT_IN_LIST, 0x7002u, "ITEM_NOT_IN_LIST"},
    {ITEM_NOT_VALID, 0x7003u, "ITEM_NOT_VALID"},
    {NO_DEVICES, 0x8000u, "NO_DEVICES"},
    {DEVICE_OPENING_ERROR, 0x8001u, "DEVICE_OPENING_ERROR"},
    {DEVICE_CAN_NOT_OPEN, 0x8002u, "DEVICE_CAN_NOT_OPEN"},
    {DEVICE_ALREADY_OPENED, 0x8003u, "DEVICE_ALREADY_OPENED"},
    {DEVICE_NOT_OPENED, 0x8004u, "DEVICE_NOT_OPENED"},
    {DEVICE_INDEX_OUT_OF_BOUND, 0x8005u, "DEVICE_INDEX_OUT_OF_BOUND"},
    {DEVICE_CLOSE_ERROR, 0x8006u, "DEVICE_CLOSE_ERROR"},
    {ERR_COMMAND_RESPONSE, 0x9000u, "ERR_COMMAND_RESPONSE"},
    {CMD_RESPONSE_UNKNOWN_COMMAND, 0x9001u, "CMD_RESPONSE_UNKNOWN_COMMAND"},
    {CMD_RESPONSE_WRONG_CMD, 0x9002u, "CMD_RESPONSE_WRONG_CMD"},
    {CMD_RESPONSE_COMMAND_FAILED, 0x9003u, "CMD_RESPONSE_COMMAND_FAILED"},
    {CMD_RESPONSE_UNSUCCESS, 0x9004u, "CMD_RESPONSE_UNSUCCESS"},
    {CMD_RESPONSE_NO_AUTHORIZATION, 0x9005u, "CMD_RESPONSE_NO_AUTHORIZATION"},
    {CMD_RESPONSE_SIZE_OVERFLOW, 0x9006u, "CMD_RESPONSE_SIZE_OVERFLOW"},
    {CMD_RESPONSE_NO_DATA, 0x9007u, "CMD_RESPONSE_NO_DATA"},
    {THREAD_FAILURE, 0xA000u, "THREAD_FAILURE"},
    {ERR_OBJ_NOT_CREATED, 0xA001u, "ERR_OBJ_NOT_CREATED"},
    {ERR_STATE_MACHINE, 0xB000u, "ERR_STATE_MACHINE"},
    {ERR_SM_IDLE__NO_RESPONSE, 0xB001u, "ERR_SM_IDLE__NO_RESPONSE"},
    {ERR_SM_COMMAND_IN_PROGRESS, 0xB002u, "ERR_SM_COMMAND_IN_PROGRESS"},
    {ERR_SM_NOT_IDLE, 0xB003u, "ERR_SM_NOT_IDLE"},
    {ERR_SM_CMD_NOT_STARTED, 0xB004u, "ERR_SM_CMD_NOT_STARTED"},
    {READER_ERRORS_, 0xD000u, "READER_ERRORS_"},
    {READER_UID_ERROR, 0xD001u, "READER_UID_ERROR"},
    {READER_LOG_ERROR, 0xD002u, "READER_LOG_ERROR"},
    {VX_HAMMING_ERROR, 0xE000u, "VX_HAMMING_ERROR"},
    {VX_HAMMING_NOT_ACK, 0xE001u, "VX_HAMMING_NOT_ACK"},
    {VX_HAMMING_WRONG_ACK, 0xE002u, "VX_HAMMING_WRONG_ACK"},
    {VX_HAMMING_WRONG_REPLAY, 0xE003u, "VX_HAMMING_WRONG_REPLAY"},
    {ERROR_SOME_REPLAY_FAULT, 0xE004u, "ERROR_SOME_REPLAY_FAULT"},
    {VX_HAMMING_TERR_TIMEOUT, 0xE005u, "VX_HAMMING_TERR_TIMEOUT"},
    {VX_HAMMING_TERR_BAD_FRAME, 0xE006u, "VX_HAMMING_TERR_BAD_FRAME"},
    {VX_HAMMING_TERR_BAD_SUM, 0xE007u, "VX_HAMMING_TERR_BAD_SUM"},
    {VX_HAMMING_TERR_BAD_CODE, 0xE008u, "VX_HAMMING_TERR_BAD_CODE"},
    {VX_HAMMING_TERR_TOO_OLD, 0xE009u, "VX_HAMMING_TERR_TOO_OLD"},
    {VX_HAMMING_TERR_NOISE, 0xE00Au, "VX_HAMMING_TERR_NOISE"},
    {VX_HAMMING_TERR_ERROR_MASK, 0xE00Bu, "VX_HAMMING_TERR_ERROR_MASK"},
    {NO_FTDI_COMM_DEVICES, 0xF000u, "NO_FTDI_COMM_DEVICES"},
    {NO_FTDI_COMM_DEVICES_OPENED, 0xF001u, "NO_FTDI_COMM_DEVICES_OPENED"},
    {ERR_FTDI, 0xF002u, "ERR_FTDI"},
    {ERR_FTDI_READ, 0xF003u, "ERR_FTDI_READ"},
    {ERR_FTDI_READ_LESS_DATA, 0xF004u, "ERR_FTDI_READ_LESS_DATA"},
    {ERR_FTDI_WRITE, 0xF005u, "ERR_FTDI_WRITE"},
    {ERR_FTDI_WRITE_LESS_DATA, 0xF006u, "ERR_FTDI_WRITE_LESS_DATA"},
    {VX_FT_ERROR_SET_TIMEOUT, 0xF007u, "VX_FT_ERROR_SET_TIMEOUT"},
    {VX_FT_INVALID_HANDLE, 0xF101u, "VX_FT_INVALID_HANDLE"},
    {VX_FT_DEVICE_NOT_FOUND, 0xF102u, "VX_FT_DEVICE_NOT_FOUND"},
    {VX_FT_DEVICE_NOT_OPENED, 0xF103u, "VX_FT_DEVICE_NOT_OPENED"},
    {VX_FT_IO_ERROR, 0xF104u, "VX_FT_IO_ERROR"},
    {VX_FT_INSUFFICIENT_RESOURCES, 0xF105u, "VX_FT_INSUFFICIENT_RESOURCES"},
    {VX_FT_INVALID_PARAMETER, 0xF106u, "VX_FT_INVALID_PARAMETER"},
    {VX_FT_INVALID_BAUD_RATE, 0xF107u, "VX_FT_INVALID_BAUD_RATE"},
    {VX_FT_DEVICE_NOT_OPENED_FOR_ERASE, 0xF108u, "VX_FT_DEVICE_NOT_OPENED_FOR_ERASE"},
    {VX_FT_DEVICE_NOT_OPENED_FOR_WRITE, 0xF109u, "VX_FT_DEVICE_NOT_OPENED_FOR_WRITE"},
    {VX_FT_FAILED_TO_WRITE_DEVICE, 0xF10Au, "VX_FT_FAILED_TO_WRITE_DEVICE"},
    {VX_FT_EEPROM_READ_FAILED, 0xF10Bu, "VX_FT_EEPROM_READ_FAILED"},
    {VX_FT_EEPROM_WRITE_FAILED, 0xF10Cu, "VX_FT_EEPROM_WRITE_FAILED"},
    {VX_FT_EEPROM_ERASE_FAILED, 0xF10Du, "VX_FT_EEPROM_ERASE_FAILED"},
    {VX_FT_EEPROM_NOT_PRESENT, 0xF10Eu, "VX_FT_EEPROM_NOT_PRESENT"},
    {VX_FT_EEPROM_NOT_PROGRAMMED, 0xF10Fu, "VX_FT_EEPROM_NOT_PROGRAMMED"},
    {VX_FT_INVALID_ARGS, 0xF110u, "VX_FT_INVALID_ARGS"},
    {VX_FT_NOT_SUPPORTED, 0xF111u, "VX_FT_NOT_SUPPORTED"},
    {VX_FT_OTHER_ERROR, 0xF112u, "VX_FT_OTHER_ERROR"},
    {VX_FT_DEVICE_LIST_NOT_READY, 0xF113u, "VX_FT_DEVICE_LIST_NOT_READY"},
    {NOT_IMPLEMENTED, 0xFFFFFFFEu, "NOT_IMPLEMENTED"},
    {UNKNOWN_ERROR, 0xFFFFFFFFu, "UNKNOWN_ERROR"},
};

TEST(StatusCodeTable, HoldsEveryEnumeratorOnceWithItsValueAndName) {
    ASSERT_EQ(std::size(ALL_NAMED_CODES), 98u);
    ASSERT_EQ(STATUS_CODE_TABLE.size(), 98u);
    for (const NamedCode& expected : ALL_NAMED_CODES) {
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(static_cast<uint32_t>(expected.code), expected.value);
        int found = 0;
        for (const StatusCodeEntry& entry : STATUS_CODE_TABLE) {
            if (entry.code == expected.value) {
                ++found;
                EXPECT_STREQ(entry.name, expected.name);
            }
        }
        EXPECT_EQ(found, 1);
    }
}

TEST(StatusName, EveryNamedCodeShowsItsName) {
    for (const NamedCode& expected : ALL_NAMED_CODES) {
        const std::string text = status_name(expected.value);
        const std::string suffix = std::string(": ") + expected.name + "}";
        ASSERT_GE(text.size(), suffix.size());
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    }
}

struct NameCase {
    uint32_t code;
    const char* text;
};

class StatusNameText : public ::testing::TestWithParam<NameCase> {};

TEST_P(StatusNameText, IsExact) {
    const char* text = status_name(GetParam().code);
    EXPECT_STREQ(text, GetParam().text);
    EXPECT_LT(std::strlen(text), STATUS_NAME_BUFFER_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Groups, StatusNameText,
                         ::testing::Values(NameCase{0x0000, "{0(0x00): VX_OK}"},
                                           NameCase{0x0004, "{4(0x04): MEMORY_ALLOCATION_ERROR}"},
                                           NameCase{0x1001, "{4097(0x1001): CMD_BRAKE_RTE}"},
                                           NameCase{0x2000, "{8192(0x2000): RESOURCE_NOT_ACQUIRED}"},
                                           NameCase{0x3004, "{12292(0x3004): ERR_NO_FILE_NAME}"},
                                           NameCase{0x4003, "{16387(0x4003): ERR_CHECKSUM}"},
                                           NameCase{0x7003, "{28675(0x7003): ITEM_NOT_VALID}"},
                                           NameCase{0x8006, "{32774(0x8006): DEVICE_CLOSE_ERROR}"},
                                           NameCase{0x9004, "{36868(0x9004): CMD_RESPONSE_UNSUCCESS}"},
                                           NameCase{0xA001, "{40961(0xA001): ERR_OBJ_NOT_CREATED}"},
                                           NameCase{0xB001, "{45057(0xB001): ERR_SM_IDLE__NO_RESPONSE}"},
                                           NameCase{0xD000, "{53248(0xD000): READER_ERRORS_}"},
                                           NameCase{0xE004, "{57348(0xE004): ERROR_SOME_REPLAY_FAULT}"},
                                           NameCase{0xE006, "{57350(0xE006): VX_HAMMING_TERR_BAD_FRAME}"},
                                           NameCase{0xF007, "{61447(0xF007): VX_FT_ERROR_SET_TIMEOUT}"},
                                           NameCase{0xF102, "{61698(0xF102): VX_FT_DEVICE_NOT_FOUND}"},
                                           NameCase{0xF113, "{61715(0xF113): VX_FT_DEVICE_LIST_NOT_READY}"},
                                           NameCase{0xFFFFFFFE, "{-2(0xFFFFFFFE): NOT_IMPLEMENTED}"},
                                           NameCase{0xFFFFFFFF, "{-1(0xFFFFFFFF): UNKNOWN_ERROR}"}));

// Exact 32-bit match: values inside a group that are not listed, unused
// group bases, the driver band's base and values that share a named code's
// low bits are all undefined.
INSTANTIATE_TEST_SUITE_P(Undefined, StatusNameText,
                         ::testing::Values(NameCase{0x0009, "{9(0x09): __????__UNDEFINED ERROR___}"},
                                           NameCase{0x1006, "{4102(0x1006): __????__UNDEFINED ERROR___}"},
                                           NameCase{0x5000, "{20480(0x5000): __????__UNDEFINED ERROR___}"},
                                           NameCase{0x9008, "{36872(0x9008): __????__UNDEFINED ERROR___}"},
                                           NameCase{0xF008, "{61448(0xF008): __????__UNDEFINED ERROR___}"},
                                           NameCase{0xF100, "{61696(0xF100): __????__UNDEFINED ERROR___}"},
                                           NameCase{0xF114, "{61716(0xF114): __????__UNDEFINED ERROR___}"},
                                           NameCase{0x1E006, "{122886(0x1E006): __????__UNDEFINED ERROR___}"},
                                           NameCase{0x80000000,
                                                    "{-2147483648(0x80000000): __????__UNDEFINED ERROR___}"},
                                           NameCase{0xFFFFFFFD, "{-3(0xFFFFFFFD): __????__UNDEFINED ERROR___}"}));

TEST(StatusName, NextCallOverwritesTheBuffer) {
    const char* first = status_name(VX_OK);
    const char* second = status_name(ERR_CHECKSUM);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "{16387(0x4003): ERR_CHECKSUM}");
}

TEST(StatusMessage, WithAndWithoutStage) {
    EXPECT_STREQ(status_message(VX_FT_DEVICE_NOT_FOUND, "open()"), "open() : {61698(0xF102): VX_FT_DEVICE_NOT_FOUND}");
    EXPECT_STREQ(status_message(ERR_FTDI_READ_LESS_DATA, "SendCommandBoot(): RD"),
                 "SendCommandBoot(): RD : {61444(0xF004): ERR_FTDI_READ_LESS_DATA}");
    EXPECT_STREQ(status_message(VX_OK, "SendCommandBoot(): WR"), "SendCommandBoot(): WR : {0(0x00): VX_OK}");
    EXPECT_STREQ(status_message(VX_OK), "STATUS:>> {0(0x00): VX_OK}");
    EXPECT_STREQ(status_message(0x80000000u, ""), " : {-2147483648(0x80000000): __????__UNDEFINED ERROR___}");
}

TEST(StatusMessage, SurvivesALaterStatusName) {
    const char* message = status_message(FILE_EMPTY, "LoadData()");
    status_name(UNKNOWN_ERROR);
    EXPECT_STREQ(message, "LoadData() : {12289(0x3001): FILE_EMPTY}");
    EXPECT_STREQ(status_name(VX_OK), "{0(0x00): VX_OK}");
}

TEST(StatusMessage, LongStageIsCutAndTheNameKept) {
    const std::string stage(600, 's');
    const std::string expected = std::string(455, 's') + " : {-2147483648(0x80000000): __????__UNDEFINED ERROR___}";
    const char* message = status_message(0x80000000u, stage.c_str());
    EXPECT_EQ(std::string(message), expected);
    EXPECT_LE(std::strlen(message), STATUS_MESSAGE_BUFFER_SIZE - 1);

    // A stage of exactly the limit is kept whole.
    const std::string limit(455, 'x');
    EXPECT_EQ(std::string(status_message(VX_OK, limit.c_str())), limit + " : {0(0x00): VX_OK}");
}

}  // namespace
