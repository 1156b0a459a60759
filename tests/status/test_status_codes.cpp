// Status code names and status messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "status/status_code_table.h"
#include "status/status_codes.h"

namespace {

// The table's names are the enumerators' own spellings (the table is made
// from them); what can go wrong is the table's shape and the lookup in it.
// The exact texts are the table of cases below.
TEST(StatusCodeTable, HoldsNinetyEightCodesSortedEachOnce) {
    // Adding or removing a code means changing this number as well.
    ASSERT_EQ(STATUS_CODE_TABLE.size(), 98u);
    // Starts at 1 because each entry is compared with the one before it. Strictly less between
    // neighbours proves both the order and that no code appears twice.
    for (size_t k = 1; k < STATUS_CODE_TABLE.size(); ++k) {
        EXPECT_LT(STATUS_CODE_TABLE[k - 1].code, STATUS_CODE_TABLE[k].code)
            << STATUS_CODE_TABLE[k - 1].name << " before " << STATUS_CODE_TABLE[k].name;
    }
}

// Every code of the table is found by the lookup, with its own name.
TEST(StatusName, EveryNamedCodeShowsItsName) {
    // Only the end of the text is compared, since the front varies with the number. A code the
    // lookup missed would end in the undefined text and fail.
    for (const StatusCodeEntry& entry : STATUS_CODE_TABLE) {
        const std::string text = status_name(entry.code);
        // The leading colon and blank anchor the name, so a longer name that merely ends in this
        // one does not match.
        const std::string suffix = std::string(": ") + entry.name + "}";
        // Guards the subtraction below, which is unsigned: a text shorter than the suffix would
        // wrap it and make substr throw.
        ASSERT_GE(text.size(), suffix.size());
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    }
}

struct NameCase {
    uint32_t code;
    const char* text;
};

// Both sets of cases, named and undefined codes, run through the one test body below.
class StatusNameText : public ::testing::TestWithParam<NameCase> {};

TEST_P(StatusNameText, IsExact) {
    const char* text = status_name(GetParam().code);
    EXPECT_STREQ(text, GetParam().text);
    // Strictly less, so that the terminator has room as well.
    EXPECT_LT(std::strlen(text), STATUS_NAME_BUFFER_SIZE);
}

// The first number is the code read as signed 32 bits, so 0xFFFFFFFE shows as -2, while the hex
// form keeps the unsigned bits. The hex has at least two digits, as in 0x04, and no further
// padding.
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
    // The same address twice: the first pointer now shows the second text, so a name must be
    // copied if it is to outlive the next call.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "{16387(0x4003): ERR_CHECKSUM}");
}

// The stage is followed by a blank, a colon and a blank. Leaving the stage out is not the same as
// passing an empty one: the first gives the "STATUS:>> " prefix, the second just the bare
// separator.
TEST(StatusMessage, WithAndWithoutStage) {
    EXPECT_STREQ(status_message(VX_FT_DEVICE_NOT_FOUND, "open()"), "open() : {61698(0xF102): VX_FT_DEVICE_NOT_FOUND}");
    EXPECT_STREQ(status_message(ERR_FTDI_READ_LESS_DATA, "SendCommandBoot(): RD"),
                 "SendCommandBoot(): RD : {61444(0xF004): ERR_FTDI_READ_LESS_DATA}");
    EXPECT_STREQ(status_message(VX_OK, "SendCommandBoot(): WR"), "SendCommandBoot(): WR : {0(0x00): VX_OK}");
    EXPECT_STREQ(status_message(VX_OK), "STATUS:>> {0(0x00): VX_OK}");
    EXPECT_STREQ(status_message(0x80000000u, ""), " : {-2147483648(0x80000000): __????__UNDEFINED ERROR___}");
}

// The message must not share the buffer of status_name, or the later call would change a message
// the caller still holds.
TEST(StatusMessage, SurvivesALaterStatusName) {
    const char* message = status_message(FILE_EMPTY, "LoadData()");
    // The result is dropped on purpose; the call is here only to overwrite the name buffer.
    status_name(UNKNOWN_ERROR);
    EXPECT_STREQ(message, "LoadData() : {12289(0x3001): FILE_EMPTY}");
    EXPECT_STREQ(status_name(VX_OK), "{0(0x00): VX_OK}");
}

// When the two do not fit together the stage gives way, because the code at the end is what tells
// the reader what happened.
TEST(StatusMessage, LongStageIsCutAndTheNameKept) {
    const std::string stage(600, 's');
    // The longest undefined text, with its sign and ten digits, has 53 characters. With 455 of the
    // stage and 3 for the separator that makes 511, or 512 with the terminator. A longer name or
    // separator would need a lower stage limit or a larger buffer.
    const std::string expected = std::string(455, 's') + " : {-2147483648(0x80000000): __????__UNDEFINED ERROR___}";
    const char* message = status_message(0x80000000u, stage.c_str());
    // Turned into a string so that the contents are compared, not the addresses.
    EXPECT_EQ(std::string(message), expected);
    EXPECT_LE(std::strlen(message), STATUS_MESSAGE_BUFFER_SIZE - 1);

    // A stage of exactly the limit is kept whole.
    const std::string limit(455, 'x');
    // Here the name is short, and the whole message has 455 + 3 + 16 = 474 characters.
    EXPECT_EQ(std::string(status_message(VX_OK, limit.c_str())), limit + " : {0(0x00): VX_OK}");
}

}  // namespace
