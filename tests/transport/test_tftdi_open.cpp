// Finding adapters, opening one and configuring the serial link.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "status/status_codes.h"
#include "tests/transport/tftdi_probe.h"

namespace dd = driver_double;
using Lines = std::vector<std::string>;

namespace {

// The driver calls that configure the first device for open(250000, 1000), in order: the version
// query, eight settings, then two queries. ConfigureFailure cuts the settings out by position, so
// adding or moving an entry here means changing its offsets too.
const Lines CONFIGURE_H0_250000_1000 = {
    "FT_GetDriverVersion(h0)",
    "FT_SetBitMode(h0, 0, 0)",
    "FT_ResetDevice(h0)",
    "FT_Purge(h0, 3)",
    "FT_SetBaudRate(h0, 250000)",
    "FT_SetTimeouts(h0, 1000, 100)",
    "FT_SetDataCharacteristics(h0, 8, 0, 0)",
    "FT_SetFlowControl(h0, 0, 0, 0)",
    "FT_SetLatencyTimer(h0, 2)",
    "FT_GetLatencyTimer(h0)",
    "FT_GetDeviceInfo(h0, null)",
};

// The eight calls whose failure makes configuring fail, the same as entries 1 to 8 of the list
// above. The three queries are left out because their failures are ignored.
const char* const SETTING_CALLS[] = {
    "FT_SetBitMode",     "FT_ResetDevice",     "FT_Purge",
    "FT_SetBaudRate",    "FT_SetTimeouts",     "FT_SetDataCharacteristics",
    "FT_SetFlowControl", "FT_SetLatencyTimer",
};

// Takes `a` by value, so a braced list can be passed and extended without touching a shared
// constant.
Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(TransportTest, OpenListsOpensAndConfiguresTheLink) {
    dd::add_device("A1", "Tarvo link").id = 0x00020017;
    TFTDIProbe ftdi;
    EXPECT_EQ(0u, ftdi.open(250000, 1000));
    // The whole log is compared, so an extra, missing or reordered driver call fails the test.
    EXPECT_EQ(concat({"FT_ListDevices(count, null, 0x80000000)", "FT_Open(0)"}, CONFIGURE_H0_250000_1000), dd::log());
    EXPECT_EQ(dd::handle_of(0), ftdi.get_handle());
    EXPECT_STREQ("A1", ftdi.get_serial_number());
    EXPECT_STREQ("Tarvo link", ftdi.description);
    EXPECT_EQ(0x00020017u, ftdi.get_device_id());
}

// Only the read time-out has a default. The second value, 100, is the same as when a time-out is
// given.
TEST_F(TransportTest, OpenWithoutTimeOutReadsWith500Ms) {
    dd::add_device("A1");
    TFTDI ftdi;
    EXPECT_EQ(0u, ftdi.open(9600));
    EXPECT_EQ(Lines({"FT_SetTimeouts(h0, 500, 100)"}), dd::calls("FT_SetTimeouts"));
}

TEST_F(TransportTest, FailedQueriesAroundTheSettingsAreIgnored) {
    dd::add_device("A1");
    // Each status given to dd::fail answers one call of that function; once they are used up the
    // function succeeds again.
    dd::fail("FT_GetDriverVersion", {FT_IO_ERROR});
    dd::fail("FT_GetLatencyTimer", {FT_IO_ERROR});
    dd::fail("FT_GetDeviceInfo", {FT_IO_ERROR});
    TFTDI ftdi;
    EXPECT_EQ(0u, ftdi.open_by_index(0, 250000, 1000));
    EXPECT_EQ(dd::handle_of(0), ftdi.get_handle());
}

// ---- configure: every setting is made, failures are OR-combined ----------

struct SettingFailure {
    const char* name;
    // The driver functions that fail and the raw status each one answers.
    std::vector<std::pair<const char*, FT_STATUS>> failing;
    // The raw statuses OR-combined and put into the 0xF100 band: 1 | 4 is 5, which gives 0xF105.
    uint32_t expected;
};

// Shown in the test list instead of the bytes of the case.
inline void PrintTo(const SettingFailure& c, std::ostream* os) { *os << c.name; }

class ConfigureFailure : public TransportTest, public ::testing::WithParamInterface<SettingFailure> {};

// A failed setting doesn't stop the ones after it. Only when all eight are made is the device
// closed again, which also clears the handle and the serial number.
TEST_P(ConfigureFailure, MakesEverySettingThenClosesAndReportsTheCombination) {
    dd::add_device("A1");
    for (const auto& [function, status] : GetParam().failing) dd::fail(function, {status});
    TFTDIProbe ftdi;
    EXPECT_EQ(GetParam().expected, ftdi.open_by_index(0, 250000, 1000));

    Lines expected = {"FT_Open(0)", "FT_GetDriverVersion(h0)"};
    // Entries 1 to 8, from FT_SetBitMode to FT_SetLatencyTimer. The version query is already in
    // the list above, and the two closing queries don't happen after a failure: FT_Close takes
    // their place.
    expected.insert(expected.end(), CONFIGURE_H0_250000_1000.begin() + 1, CONFIGURE_H0_250000_1000.begin() + 9);
    expected.push_back("FT_Close(h0)");
    EXPECT_EQ(expected, dd::log());
    EXPECT_EQ(nullptr, ftdi.get_handle());
    EXPECT_STREQ("", ftdi.get_serial_number());
}

// GoogleTest builds the test names from the last argument, so each case name must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Settings, ConfigureFailure,
    ::testing::Values(
        SettingFailure{"RefusedBaudRate", {{"FT_SetBaudRate", FT_INVALID_BAUD_RATE}}, VX_FT_INVALID_BAUD_RATE},
        SettingFailure{"FirstAndLast", {{"FT_SetBitMode", 1}, {"FT_SetLatencyTimer", 4}}, 0xF105},
        // 2 | 16 names neither of the two failures.
        SettingFailure{"CombinationNamesNeither", {{"FT_ResetDevice", 2}, {"FT_SetFlowControl", 16}}, 0xF112},
        SettingFailure{"SameStatusTwice", {{"FT_Purge", 4}, {"FT_SetTimeouts", 4}}, 0xF104}),
    [](const auto& info) { return std::string(info.param.name); });

// Eight times the same status combines to that status, so the result can still be compared with a
// single code. The counts of 1 show that there is neither an early exit nor a second try.
TEST_F(TransportTest, EverySettingIsMadeOnceEvenWhenAllFail) {
    dd::add_device("A1");
    for (const char* function : SETTING_CALLS) dd::fail(function, {FT_IO_ERROR});
    TFTDI ftdi;
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_IO_ERROR), ftdi.open_by_index(0, 250000, 1000));
    for (const char* function : SETTING_CALLS) EXPECT_EQ(1, dd::call_count(function)) << function;
    EXPECT_EQ(1, dd::call_count("FT_Close"));
}

// ---- open over the attached devices -------------------------------------

TEST_F(TransportTest, OpenWithoutDevicesMakesNoOpenCall) {
    TFTDI ftdi;
    EXPECT_EQ(static_cast<uint32_t>(NO_FTDI_COMM_DEVICES), ftdi.open(250000, 1000));
    EXPECT_EQ(Lines({"FT_ListDevices(count, null, 0x80000000)"}), dd::log());
}

TEST_F(TransportTest, FailedListingCountsAsNoDevice) {
    dd::add_device("A1");
    // Two statuses, because the listing runs twice: once for FTDI_getDevNum and once inside open.
    dd::fail("FT_ListDevices", {FT_IO_ERROR, FT_IO_ERROR});
    // A failed listing comes back as the negated status, so it can't be taken for a number of
    // devices. open treats it like an empty listing, although A1 is attached.
    EXPECT_EQ(-static_cast<int32_t>(VX_FT_IO_ERROR), TFTDI::FTDI_getDevNum());
    TFTDI ftdi;
    EXPECT_EQ(static_cast<uint32_t>(NO_FTDI_COMM_DEVICES), ftdi.open(250000, 1000));
    EXPECT_EQ(0, dd::call_count("FT_Open"));
}

// open goes through the devices by index and keeps the first that can be both opened and
// configured. A1 opens but refuses the baud rate, so it is closed and A2 is tried.
TEST_F(TransportTest, OpenSkipsADeviceThatRefusesTheSettings) {
    dd::add_device("A1");
    dd::add_device("A2");
    dd::fail("FT_SetBaudRate", {FT_INVALID_BAUD_RATE});  // the first device only
    TFTDI ftdi;
    EXPECT_EQ(0u, ftdi.open(250000, 1000));
    EXPECT_EQ(dd::handle_of(1), ftdi.get_handle());
    EXPECT_STREQ("A2", ftdi.get_serial_number());
    EXPECT_EQ(Lines({"FT_Open(0)", "FT_Open(1)"}), dd::calls("FT_Open"));
    EXPECT_EQ(Lines({"FT_Close(h0)"}), dd::calls("FT_Close"));
}

// Each device fails in its own way: A1 and A3 when opened, A2 while being configured. The result
// is the status of A3 alone; failures of different devices aren't combined as those of settings
// are.
TEST_F(TransportTest, WhenEveryDeviceFailsOpenReturnsTheLastFailure) {
    dd::add_device("A1").open_status = FT_DEVICE_NOT_OPENED;
    dd::add_device("A2");
    dd::add_device("A3").open_status = FT_DEVICE_NOT_FOUND;
    // A1 never gets as far as its settings, so this one status is left for A2.
    dd::fail("FT_SetBaudRate", {FT_IO_ERROR});  // A2
    TFTDI ftdi;
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_DEVICE_NOT_FOUND), ftdi.open(250000, 1000));
    EXPECT_EQ(Lines({"FT_Open(0)", "FT_Open(1)", "FT_Open(2)"}), dd::calls("FT_Open"));
    EXPECT_EQ(nullptr, ftdi.get_handle());
}

// open lists the devices before it closes the held one, and returns at once when there are none.
// That is why the log has no FT_Close and the handle and serial number survive.
TEST_F(TransportTest, HeldDeviceStaysOpenWhenTheListingFindsNone) {
    dd::add_device("A1");
    TFTDI ftdi;
    ASSERT_EQ(0u, ftdi.open(250000, 1000));
    dd::set_device_count(0);
    dd::clear_log();
    EXPECT_EQ(static_cast<uint32_t>(NO_FTDI_COMM_DEVICES), ftdi.open(250000, 1000));
    EXPECT_EQ(Lines({"FT_ListDevices(count, null, 0x80000000)"}), dd::log());
    EXPECT_EQ(dd::handle_of(0), ftdi.get_handle());
    EXPECT_STREQ("A1", ftdi.get_serial_number());
}

// With a device listed, the held one is closed between the listing and the new FT_Open, and the
// link is configured from the start again.
TEST_F(TransportTest, ReopenClosesTheHeldDeviceFirst) {
    dd::add_device("A1");
    TFTDI ftdi;
    ASSERT_EQ(0u, ftdi.open(250000, 1000));
    dd::clear_log();
    ASSERT_EQ(0u, ftdi.open(250000, 1000));
    EXPECT_EQ(
        concat({"FT_ListDevices(count, null, 0x80000000)", "FT_Close(h0)", "FT_Open(0)"}, CONFIGURE_H0_250000_1000),
        dd::log());
}

// ---- the three ways of opening one device --------------------------------

enum class OpenBy { Any, Index, Serial, Description };

// Opens one device in the chosen way, with the same link settings each time. Tests that use the
// default text give their device "A1" as both serial number and description, so either search
// finds it.
uint32_t open_by(TFTDI& ftdi, OpenBy way, const char* text = "A1") {
    switch (way) {
        case OpenBy::Any: return ftdi.open(250000, 1000);
        case OpenBy::Index: return ftdi.open_by_index(0, 250000, 1000);
        case OpenBy::Serial: return ftdi.open_by_serial_number(text, 250000, 1000);
        case OpenBy::Description: return ftdi.open_by_description(text, 250000, 1000);
    }
    // Reached only with a value outside the enum; each named way returns from the switch.
    return UNKNOWN_ERROR;
}

struct InvalidHandleCase {
    const char* name;
    OpenBy way;
    // What the driver hands back along with a success status.
    FT_HANDLE handle;
};

// Shown in the test list instead of the bytes of the case.
inline void PrintTo(const InvalidHandleCase& c, std::ostream* os) { *os << c.name; }

class InvalidHandle : public TransportTest, public ::testing::WithParamInterface<InvalidHandleCase> {};

// A success status isn't enough: a null or all-ones handle counts as a failed open. The link isn't
// configured, and unlike after a failed setting the handle isn't cleared.
TEST_P(InvalidHandle, SuccessWithAnUnusableHandleIsInvalidHandle) {
    dd::add_device("A1", "A1").handle = GetParam().handle;
    TFTDI ftdi;
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_INVALID_HANDLE), open_by(ftdi, GetParam().way));
    EXPECT_EQ(0, dd::call_count("FT_SetBaudRate"));   // not configured
    EXPECT_EQ(GetParam().handle, ftdi.get_handle());  // what the driver stored
}

// Built from uintptr_t, so each bit is set whatever the pointer size.
const FT_HANDLE ALL_ONES = reinterpret_cast<FT_HANDLE>(~uintptr_t{0});

// The any and index ways are tried with both unusable values, the serial number and description
// ways with one each.
INSTANTIATE_TEST_SUITE_P(Handles, InvalidHandle,
                         ::testing::Values(InvalidHandleCase{"OpenNull", OpenBy::Any, nullptr},
                                           InvalidHandleCase{"OpenAllOnes", OpenBy::Any, ALL_ONES},
                                           InvalidHandleCase{"IndexNull", OpenBy::Index, nullptr},
                                           InvalidHandleCase{"IndexAllOnes", OpenBy::Index, ALL_ONES},
                                           InvalidHandleCase{"SerialNull", OpenBy::Serial, nullptr},
                                           InvalidHandleCase{"DescriptionAllOnes", OpenBy::Description, ALL_ONES}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second argument of FT_OpenEx tells the driver what the text is: 1 for a serial number, 2 for
// a description. The single FT_Close belongs to the second open, which gives up h1; the first had
// no device to close.
TEST_F(TransportTest, OpenBySerialNumberAndByDescriptionNameTheDevice) {
    dd::add_device("A1", "first");
    dd::add_device("B2", "second");
    TFTDI ftdi;
    EXPECT_EQ(0u, ftdi.open_by_serial_number("B2", 250000, 1000));
    EXPECT_EQ(dd::handle_of(1), ftdi.get_handle());
    EXPECT_EQ(0u, ftdi.open_by_description("first", 250000, 1000));
    EXPECT_EQ(dd::handle_of(0), ftdi.get_handle());
    EXPECT_EQ(Lines({"FT_OpenEx(\"B2\", 1)", "FT_OpenEx(\"first\", 2)"}), dd::calls("FT_OpenEx"));
    EXPECT_EQ(Lines({"FT_Close(h1)"}), dd::calls("FT_Close"));
}

class OpenOneDevice : public TransportTest, public ::testing::WithParamInterface<OpenBy> {};

// The held device is closed before the new open is tried, so a failure leaves the object with no
// device rather than the old one.
TEST_P(OpenOneDevice, ClosesTheHeldDeviceEvenWhenTheNewOpenFails) {
    dd::add_device("A1", "A1");
    TFTDI ftdi;
    ASSERT_EQ(0u, ftdi.open_by_index(0, 250000, 1000));
    // Set only now, because the first open has to succeed for a device to be held.
    dd::device(0).open_status = FT_DEVICE_NOT_OPENED;
    dd::clear_log();
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_DEVICE_NOT_OPENED), open_by(ftdi, GetParam()));
    // front() on an empty log would be undefined, so the test has to stop here.
    ASSERT_FALSE(dd::log().empty());
    EXPECT_EQ("FT_Close(h0)", dd::log().front());
    EXPECT_EQ(nullptr, ftdi.get_handle());
}

// OpenBy::Any is left out because open lists the devices first, and FT_Close would not be the
// first call in the log.
INSTANTIATE_TEST_SUITE_P(Ways, OpenOneDevice, ::testing::Values(OpenBy::Index, OpenBy::Serial, OpenBy::Description));

TEST_F(TransportTest, UnknownSerialNumberIsDeviceNotFound) {
    dd::add_device("A1");
    TFTDI ftdi;
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_DEVICE_NOT_FOUND), ftdi.open_by_serial_number("ZZ", 250000, 1000));
}

// A null text is refused before the driver is called at all, hence the empty log.
TEST_F(TransportTest, MissingTextOpensNothing) {
    dd::add_device("A1");
    TFTDI ftdi;
    EXPECT_EQ(static_cast<uint32_t>(NULL_POINTER), ftdi.open_by_serial_number(nullptr, 250000, 1000));
    EXPECT_EQ(static_cast<uint32_t>(NULL_POINTER), ftdi.open_by_description(nullptr, 250000, 1000));
    EXPECT_TRUE(dd::log().empty());
}

// ---- serial numbers and device information -------------------------------

TEST_F(TransportTest, SerialNumbersAreListedByIndex) {
    dd::add_device("A1");
    dd::add_device("B2");
    EXPECT_STREQ("A1", TFTDI::first_serial_number());
    EXPECT_STREQ("B2", TFTDI::serial_number_at(1));
    EXPECT_TRUE(TFTDI::device_exists(1));
    EXPECT_FALSE(TFTDI::device_exists(2));
    EXPECT_EQ(nullptr, TFTDI::serial_number_at(2));
    // Five queries make five calls, so nothing is remembered between them. An index past the end
    // is asked for like the others, and the driver's refusal becomes false or null.
    EXPECT_EQ(Lines({"FT_ListDevices(0, buffer, 0x40000001)", "FT_ListDevices(1, buffer, 0x40000001)",
                     "FT_ListDevices(1, buffer, 0x40000001)", "FT_ListDevices(2, buffer, 0x40000001)",
                     "FT_ListDevices(2, buffer, 0x40000001)"}),
              dd::log());
    // Two buffers of their own.
    const char* first = TFTDI::first_serial_number();
    // Both pointers are read only after both calls. With one shared buffer `first` would now show
    // "B2".
    const char* at = TFTDI::serial_number_at(1);
    EXPECT_STREQ("A1", first);
    EXPECT_STREQ("B2", at);
}

TEST_F(TransportTest, FailedListingGivesNoSerialNumber) {
    dd::add_device("A1");
    dd::fail("FT_ListDevices", {FT_IO_ERROR});
    EXPECT_EQ(nullptr, TFTDI::first_serial_number());
}

// A careless driver that fills the buffers to the brim still leaves texts
// that end inside them.
TEST_F(TransportTest, TextsFromTheDriverAreAlwaysTerminated) {
    // 64 characters fill the listing's buffer and leave no room for an end. The last character
    // gives way to the terminator, so 63 remain.
    dd::add_device(std::string(64, 'S'), std::string(64, 'D')).unterminated_texts = true;
    EXPECT_EQ(63u, std::strlen(TFTDI::first_serial_number()));
    EXPECT_EQ(63u, std::strlen(TFTDI::serial_number_at(0)));

    // The serial number kept by an open device has a shorter buffer: 16 characters come back as
    // 15. The description still has 64 places and keeps 63.
    dd::device(0).serial = std::string(16, 'S');
    TFTDIProbe ftdi;
    ASSERT_EQ(0u, ftdi.open_by_index(0, 250000, 1000));
    EXPECT_EQ(std::string(15, 'S'), ftdi.get_serial_number());
    EXPECT_EQ(std::string(63, 'D'), ftdi.description);
}

TEST_F(OpenTransportTest, RefreshDeviceInfoReportsTheDriverStatus) {
    // The id changes while the device is open; the object shows the new one only after the
    // refresh.
    dd::device(0).id = 0x1234;
    EXPECT_EQ(0u, ftdi.refresh_device_info());
    EXPECT_EQ(0x1234u, ftdi.get_device_id());
    dd::fail("FT_GetDeviceInfo", {FT_DEVICE_NOT_FOUND});
    EXPECT_EQ(static_cast<uint32_t>(VX_FT_DEVICE_NOT_FOUND), ftdi.refresh_device_info());
}

// Unlike refresh_device_info, this only asks whether the device answers. The id changed on the
// device doesn't reach the object, even when the query succeeds.
TEST_F(OpenTransportTest, DevicePresentAsksTheDriverAndKeepsTheFields) {
    dd::device(0).id = 0x1234;
    EXPECT_TRUE(ftdi.device_present());
    dd::fail("FT_GetDeviceInfo", {FT_IO_ERROR});
    EXPECT_FALSE(ftdi.device_present());
    EXPECT_EQ(0x00010001u, ftdi.get_device_id());  // as configure read it
    EXPECT_EQ(Lines({"FT_GetDeviceInfo(h0, null)", "FT_GetDeviceInfo(h0, null)"}), dd::log());
}

// The port reset and the purge still run after the device reset has failed. The statuses combine
// as in configure: 4 | 2 is 6, which gives 0xF106.
TEST_F(OpenTransportTest, RepairResetsDeviceAndPortAndPurgesWithTheHandleKept) {
    dd::fail("FT_ResetDevice", {FT_IO_ERROR});
    dd::fail("FT_Purge", {FT_DEVICE_NOT_FOUND});
    EXPECT_EQ(0xF106u, ftdi.repair_ftdi());
    EXPECT_EQ(Lines({"FT_ResetDevice(h0)", "FT_ResetPort(h0)", "FT_Purge(h0, 3)"}), dd::log());
    EXPECT_EQ(dd::handle_of(0), ftdi.get_handle());
    // Both scripted failures are used up, so the same calls now succeed on the handle that was
    // kept.
    EXPECT_EQ(0u, ftdi.repair_ftdi());
}
