// The Linux driver backend against a fake sysfs tree whose ports are
// pseudo-terminals: the pty master is the unit at the far end of the cable.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/driver_linux_internal.h"
#include "platform/ftdi_driver.h"
#include "status/trace.h"
#include "tests/platform/fake_ftdi_tree.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Time passed on the steady clock, which changes to the wall clock do not move. duration_cast cuts
// towards zero: 49.9 ms reads as 49, so a check such as EXPECT_GE(elapsed, 50) passes once 50 full
// milliseconds have gone by and not before.
long long ms_since(clock_type::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

// Sets five fields and leaves the others at port_config's defaults. A test that wants a port
// without a serial number or latency_timer attribute clears that flag in the returned copy before
// it hands it to add_port. With the default product id and release number, FT_GetDeviceInfo is
// expected to answer type 5 and id 0x04036001.
fake_ftdi_tree::port_config adapter(unsigned number, const char* serial, const char* product,
                                    uint16_t product_id = 0x6001, uint16_t bcd = 0x0600) {
    fake_ftdi_tree::port_config s;
    s.number = number;
    s.serial = serial;
    s.product = product;
    s.product_id = product_id;
    s.bcd_device = bcd;
    return s;
}

std::string list_text(uintptr_t index, uint32_t what, FT_STATUS* status = nullptr) {
    char buffer[FT_LIST_BUFFER_SIZE];
    // Filled with 'x' so that a call that writes nothing, or forgets the terminator, returns a run
    // of x and fails the caller's comparison. strnlen below keeps the missing terminator from
    // sending the read past the buffer.
    std::memset(buffer, 'x', sizeof buffer);
    // The index travels as the pointer value itself and not as an address of one. Index 0 is
    // therefore a null first argument and still a valid request.
    const FT_STATUS s = FT_ListDevices(reinterpret_cast<void*>(index), buffer, FT_LIST_BY_INDEX | what);
    if (status != nullptr) *status = s;
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// Starts from 12345 so that a call that answers FT_OK without storing a count cannot pass for "no
// device". The check is an EXPECT because gtest's ASSERT macros need a function that returns void.
uint32_t device_count() {
    uint32_t count = 12345;
    EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    return count;
}

// One adapter, opened and set up the way the transport sets it up.
constexpr uint32_t LONG_WAIT_MS = 20000;

// Tests reach the port from both ends: through handle as the program does, and through index 0 of
// tree as the unit does. TearDown runs before the members are destroyed, so the port is closed
// while its fake tree still exists. A test that closes handle itself must set it to nullptr, or
// the second close fails.
class OpenPort : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown. If FT_Open was
    // what failed, handle is null and TearDown has nothing to close.
    void SetUp() override {
        tree.add_port(adapter(0, "FT4XQ1", "Tarvo Link"));
        ASSERT_EQ(FT_Open(0, &handle), FT_OK);
        ASSERT_EQ(FT_SetBaudRate(handle, 250000), FT_OK);
        ASSERT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
        ASSERT_EQ(FT_SetFlowControl(handle, FT_FLOW_NONE, 0, 0), FT_OK);
        // The first number is the read time-out, the second the write time-out, both in
        // milliseconds. Tests that depend on either set their own pair.
        ASSERT_EQ(FT_SetTimeouts(handle, 1000, 100), FT_OK);
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(FT_Close(handle), FT_OK);
        }
    }

    // Bytes written at the unit's end reach the line discipline through a
    // kernel work queue; wait until they are all queued.
    uint32_t queued_after_settling(uint32_t expected) {
        uint32_t queued = 0;
        const auto start = clock_type::now();
        // Polls about once per millisecond for up to a second and then returns the last count,
        // even a short one, so that the caller's comparison shows how many bytes came. A surplus
        // ends the loop too: waiting for 5 and finding 6 returns 6, which the caller's EXPECT_EQ
        // then refuses.
        while (ms_since(start) < 1000) {
            EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
            if (queued >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return queued;
    }

    fake_ftdi_tree tree;
    FT_HANDLE handle = nullptr;
};

// ---- discovery ----------------------------------------------------------

TEST(LinuxDiscovery, ListsPortsByTtyNumberWithTheirUsbStrings) {
    fake_ftdi_tree tree;
    // Number 10 is added before number 2, and the expected order is 2, 10. That rules out both the
    // order of adding and a sort by text, where "10" would come before "2".
    tree.add_port(adapter(10, "FTB10", "Dual RS485", 0x6010, 0x0700));
    tree.add_port(adapter(2, "FTA2", "Tarvo Link", 0x6001, 0x0600));

    EXPECT_EQ(device_count(), 2u);
    EXPECT_EQ(list_text(0, FT_OPEN_BY_SERIAL_NUMBER), "FTA2");
    EXPECT_EQ(list_text(1, FT_OPEN_BY_SERIAL_NUMBER), "FTB10");
    EXPECT_EQ(list_text(0, FT_OPEN_BY_DESCRIPTION), "Tarvo Link");
    EXPECT_EQ(list_text(1, FT_OPEN_BY_DESCRIPTION), "Dual RS485");

    FT_STATUS status = FT_OK;
    EXPECT_EQ(list_text(2, FT_OPEN_BY_SERIAL_NUMBER, &status), "");
    EXPECT_EQ(status, FT_DEVICE_NOT_FOUND);

    FT_HANDLE h = nullptr;
    // FT_Open takes a place in the sorted list and not a tty number: 1 opens the port with tty
    // number 10.
    ASSERT_EQ(FT_Open(1, &h), FT_OK);
    uint32_t type = 0, id = 0;
    char serial[FT_SERIAL_NUMBER_SIZE];
    char description[FT_DESCRIPTION_SIZE];
    ASSERT_EQ(FT_GetDeviceInfo(h, &type, &id, serial, description, nullptr), FT_OK);
    EXPECT_EQ(type, 6u);
    // Vendor id in the upper 16 bits, product id in the lower: 0x0403 and 0x6010 give 0x04036010.
    // The type 6 above follows from the release number 0x0700, not from the product id.
    EXPECT_EQ(id, 0x04036010u);
    EXPECT_STREQ(serial, "FTB10");
    EXPECT_STREQ(description, "Dual RS485");
    // Every output of the device information may be left out.
    EXPECT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, nullptr, nullptr, nullptr), FT_OK);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

// The release number (bcdDevice) as ftdi_sio reads it, and the number the
// vendor's device list gives that chip.
struct ChipCase {
    uint16_t bcd;
    bool serial;   // the device has a serial number string
    bool latency;  // the port has a latency_timer attribute
    uint32_t type;
};

// Runs each case twice: straight through chip_type_from_bcd, then through a port opened from a
// fake sysfs tree. A failure in the second half alone points to how the attributes are read, not
// to the mapping.
class ChipTypes : public ::testing::TestWithParam<ChipCase> {};

TEST_P(ChipTypes, FollowTheReleaseNumber) {
    const ChipCase& c = GetParam();
    EXPECT_EQ(linux_ftdi::chip_type_from_bcd(c.bcd, c.serial, c.latency), c.type);

    // The same read from a port in sysfs.
    fake_ftdi_tree tree;
    // The product id is 0x6001 in each case, so the answer can depend on nothing but the release
    // number and the two attributes below.
    fake_ftdi_tree::port_config config = adapter(0, "FT1", "One", 0x6001, c.bcd);
    config.serial_attribute = c.serial;
    config.latency_attribute = c.latency;
    tree.add_port(config);
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    // 99 is no type in the table, so an output left unwritten shows as a mismatch.
    uint32_t type = 99;
    EXPECT_EQ(FT_GetDeviceInfo(h, &type, nullptr, nullptr, nullptr, nullptr), FT_OK);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

// Release 0x0200 appears with the four combinations of the two flags, and just one of them, no
// serial number but a latency timer, gives 0. The unknown numbers are chosen next to known ones:
// 0x1100 lies above 0x1000 and 0x2400 below 0x2800, so a mapping by ranges instead of exact values
// would fail. Each unknown number must give 3.
INSTANTIATE_TEST_SUITE_P(ReleaseNumbers, ChipTypes,
                         ::testing::Values(ChipCase{0x0100, false, false, 2},  // the original SIO
                                           ChipCase{0x0000, false, false, 2}, ChipCase{0x0200, true, false, 1},  // AM
                                           ChipCase{0x0200, true, true, 1},    // a serial number: AM whatever else
                                           ChipCase{0x0200, false, false, 1},  // no latency timer: AM
                                           ChipCase{0x0200, false, true, 0},   // BM that lost its serial number
                                           ChipCase{0x0400, true, true, 0},    // BM
                                           ChipCase{0x0500, true, true, 4},    // FT2232C/D
                                           ChipCase{0x0600, true, true, 5},    // FT232R
                                           ChipCase{0x0700, true, true, 6},    // FT2232H
                                           ChipCase{0x0800, true, true, 7},    // FT4232H
                                           ChipCase{0x0900, true, true, 8},    // FT232H
                                           ChipCase{0x1000, true, true, 9},    // FT-X
                                           ChipCase{0x2800, true, true, 17},   // FT2233HP
                                           ChipCase{0x2900, true, true, 18},   // FT4233HP
                                           ChipCase{0x3000, true, true, 19},   // FT2232HP
                                           ChipCase{0x3100, true, true, 20},   // FT4232HP
                                           ChipCase{0x3200, true, true, 21},   // FT233HP
                                           ChipCase{0x3300, true, true, 22},   // FT232HP
                                           ChipCase{0x3600, true, true, 24},   // FT4232HA
                                           ChipCase{0x0300, true, true, 3},    // unknown release numbers
                                           ChipCase{0x1100, true, true, 3}, ChipCase{0x2400, true, true, 3},
                                           ChipCase{0xFFFF, true, true, 3}),
                         [](const ::testing::TestParamInfo<ChipCase>& info) {
                             // gtest needs unique names made of letters, digits and underscores.
                             // The flags are part of the name because the release number alone
                             // would repeat: {0x0200, true, false} becomes
                             // bcd0200_serial_nolatency. The longest name has 26 characters, well
                             // within the 48 bytes.
                             char name[48];
                             std::snprintf(name, sizeof name, "bcd%04X_%s_%s", info.param.bcd,
                                           info.param.serial ? "serial" : "noserial",
                                           info.param.latency ? "latency" : "nolatency");
                             return std::string(name);
                         });

// A port's USB place is its USB device's sysfs name, bus and port path; a
// port of a chip with several is its interface's, so that each has one.
TEST(LinuxDiscovery, EachPortsPlaceIsItsUsbDeviceOrInterface) {
    fake_ftdi_tree tree;
    tree.add_port(adapter(0, "FT9SINGL", "Tarvo Link"));
    tree.add_multi_port_device(adapter(1, "FT123456", "Dual RS232", 0x6010, 0x0700), 2);
    std::vector<linux_ftdi::port_info> ports;
    // scan_ports is called directly, since the test is about the location field of port_info. The
    // ASSERT on the size below protects the indexing that follows.
    ASSERT_TRUE(linux_ftdi::scan_ports(ports));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].location, "1-1");
    // Linux names a USB interface after its device, then the configuration and the interface
    // number: "1-2:1.0" is interface 0 of configuration 1 on the device at bus 1, port 2. The
    // single-port adapter keeps the bare device name "1-1".
    EXPECT_EQ(ports[1].location, "1-2:1.0");
    EXPECT_EQ(ports[2].location, "1-2:1.1");
}

// An FT2232 or FT4232 is one USB device with one serial number; each port is
// an interface, and gets the interface's letter after the serial number and
// the description, so that either names exactly one port.
TEST(LinuxDiscovery, PortsOfAMultiPortChipAreToldApartByTheirInterfaceLetter) {
    fake_ftdi_tree tree;
    tree.add_port(adapter(0, "FT9SINGL", "Tarvo Link"));
    // The device takes tty numbers 1 and 2, so the four-port one below starts at 3. One single
    // port, two and four make the seven entries of the expected table, which is in tty order.
    tree.add_multi_port_device(adapter(1, "FT123456", "Dual RS232", 0x6010, 0x0700), 2);
    tree.add_multi_port_device(adapter(3, "FT4QUAD", "Quad RS232-HS", 0x6011, 0x0800), 4);

    // An ASSERT, because the loops below go through seven indices and would only repeat the same
    // failure if a port were missing.
    ASSERT_EQ(device_count(), 7u);
    const struct {
        const char* serial;
        const char* description;
        uint32_t type;
    } expected[] = {{"FT9SINGL", "Tarvo Link", 5},      {"FT123456A", "Dual RS232 A", 6},
                    {"FT123456B", "Dual RS232 B", 6},   {"FT4QUADA", "Quad RS232-HS A", 7},
                    {"FT4QUADB", "Quad RS232-HS B", 7}, {"FT4QUADC", "Quad RS232-HS C", 7},
                    {"FT4QUADD", "Quad RS232-HS D", 7}};
    for (uintptr_t i = 0; i < 7; ++i) {
        EXPECT_EQ(list_text(i, FT_OPEN_BY_SERIAL_NUMBER), expected[i].serial) << i;
        EXPECT_EQ(list_text(i, FT_OPEN_BY_DESCRIPTION), expected[i].description) << i;
    }

    // A serial number or a description with its letter opens that port, and
    // its device information says so.
    for (uintptr_t i = 0; i < 7; ++i) {
        // Each port is opened twice, once by either text, and closed before the next opening: a
        // port still open would be refused with FT_DEVICE_NOT_OPENED.
        for (uint32_t how : {FT_OPEN_BY_SERIAL_NUMBER, FT_OPEN_BY_DESCRIPTION}) {
            const char* text = how == FT_OPEN_BY_SERIAL_NUMBER ? expected[i].serial : expected[i].description;
            FT_HANDLE h = nullptr;
            ASSERT_EQ(FT_OpenEx(const_cast<char*>(text), how, &h), FT_OK) << text;
            uint32_t type = 0;
            char serial[FT_SERIAL_NUMBER_SIZE];
            char description[FT_DESCRIPTION_SIZE];
            ASSERT_EQ(FT_GetDeviceInfo(h, &type, nullptr, serial, description, nullptr), FT_OK);
            EXPECT_STREQ(serial, expected[i].serial);
            EXPECT_STREQ(description, expected[i].description);
            EXPECT_EQ(type, expected[i].type);
            // It is that port's tty: the unit behind port i hears it.
            uint32_t written = 0;
            // Matching strings alone would not show that the right tty was opened, since they
            // could be right while the descriptor belongs to a sister port. A byte sent through
            // the handle has to come out at master i.
            ASSERT_EQ(FT_Write(h, "x", 1, &written), FT_OK);
            EXPECT_EQ(tree.read_master(i, 1, 200), "x") << text;
            EXPECT_EQ(FT_Close(h), FT_OK);
        }
    }

    // The device's own serial number and product string name no port.
    FT_HANDLE h = nullptr;
    // The texts without a letter must be refused and not resolved to the first port of the chip. h
    // has to remain null after both attempts.
    EXPECT_EQ(FT_OpenEx(const_cast<char*>("FT123456"), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_OpenEx(const_cast<char*>("Dual RS232"), FT_OPEN_BY_DESCRIPTION, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(h, nullptr);
}

// A chip with several ports whose EEPROM holds no serial number and no
// product string keeps both empty: a lone letter would name nothing real.
TEST(LinuxDiscovery, AMultiPortChipWithoutStringsGetsNoLoneLetters) {
    fake_ftdi_tree tree;
    fake_ftdi_tree::port_config config = adapter(0, "", "", 0x6010, 0x0500);
    config.serial_attribute = false;
    tree.add_multi_port_device(config, 2);
    ASSERT_EQ(device_count(), 2u);
    for (uintptr_t i = 0; i < 2; ++i) {
        EXPECT_EQ(list_text(i, FT_OPEN_BY_SERIAL_NUMBER), "");
        EXPECT_EQ(list_text(i, FT_OPEN_BY_DESCRIPTION), "");
    }
    // The first argument is the interface's place on the chip, the second how many ports the chip
    // has. One port gets no letter, place 1 of 2 gives 'A' + 1 = 'B', and place 25 gives 'Z', the
    // last letter there is. Place 26 gives 0 again instead of running on into the characters after
    // 'Z'.
    EXPECT_EQ(linux_ftdi::interface_letter(0, 1), 0);
    EXPECT_EQ(linux_ftdi::interface_letter(1, 2), 'B');
    EXPECT_EQ(linux_ftdi::interface_letter(25, 26), 'Z');
    EXPECT_EQ(linux_ftdi::interface_letter(26, 27), 0);
}

TEST(LinuxDiscovery, LongStringsAreCutAndAlwaysTerminated) {
    fake_ftdi_tree tree;
    // Both texts are longer than the output buffers they end up in, so each output below has to be
    // cut.
    const std::string long_serial(70, 'S');
    const std::string long_product(90, 'P');
    tree.add_port(adapter(0, long_serial.c_str(), long_product.c_str()));

    // The listing writes at most 64 bytes: 63 characters and the NUL.
    char listed[80];
    // The buffer is larger than what the call may write, and the '#' filling marks the excess. The
    // loop below checks bytes 64 to 79: one of them changed would mean a write past the 64 bytes a
    // caller provides.
    std::memset(listed, '#', sizeof listed);
    ASSERT_EQ(FT_ListDevices(reinterpret_cast<void*>(uintptr_t{0}), listed, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
              FT_OK);
    EXPECT_EQ(std::string(listed), std::string(63, 'P'));
    for (size_t i = 64; i < sizeof listed; ++i) EXPECT_EQ(listed[i], '#') << i;

    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    // Eight spare bytes behind each field catch a write past its end. The byte at index
    // FT_SERIAL_NUMBER_SIZE is the first one the call must leave alone.
    char serial[FT_SERIAL_NUMBER_SIZE + 8];
    char description[FT_DESCRIPTION_SIZE + 8];
    std::memset(serial, '#', sizeof serial);
    std::memset(description, '#', sizeof description);
    ASSERT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, serial, description, nullptr), FT_OK);
    // 15 characters and the NUL: the serial number field is much shorter than the description's,
    // which keeps 63. The 70 characters are cut here and not refused.
    EXPECT_EQ(std::string(serial), std::string(15, 'S'));
    EXPECT_EQ(std::string(description), std::string(63, 'P'));
    EXPECT_EQ(serial[FT_SERIAL_NUMBER_SIZE], '#');
    EXPECT_EQ(description[FT_DESCRIPTION_SIZE], '#');
    EXPECT_EQ(FT_Close(h), FT_OK);
}

TEST(LinuxDiscovery, NoAdapterMeansZeroDevicesAndNoError) {
    {
        // The block ends this tree's life before the next one is set up. The last part of the test
        // depends on both being gone, since it wants the machine's own sysfs to answer.
        fake_ftdi_tree never_bound(false);  // no ftdi_sio directory at all
        EXPECT_EQ(device_count(), 0u);
        FT_HANDLE h = nullptr;
        EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_FOUND);
    }
    {
        fake_ftdi_tree empty;  // ftdi_sio loaded, nothing plugged in
        EXPECT_EQ(device_count(), 0u);
    }
    // This machine's own sysfs answers too, whatever is plugged in.
    uint32_t count = 12345;
    EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    // The count can be foretold only when the real driver directory is missing. Where it exists,
    // the number depends on what is plugged in, and the status is all that is checked.
    if (access("/sys/bus/usb-serial/drivers/ftdi_sio", F_OK) != 0) {
        EXPECT_EQ(count, 0u);
    }
}

TEST(LinuxDiscovery, MalformedListingRequestsAreRefused) {
    fake_ftdi_tree tree;
    // With a port present, a refusal comes from the request itself and not from an empty list.
    tree.add_port(adapter(0, "FT1", "One"));
    // The first argument means different things. For a count it is where the number goes, so null
    // is refused. For a listing by index it is the index, so null is valid there and the missing
    // buffer is the fault. The last two calls have a buffer but do not say which text to list, or
    // ask for no kind of listing at all.
    EXPECT_EQ(FT_ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_ListDevices(nullptr, nullptr, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER), FT_INVALID_PARAMETER);
    char buffer[FT_LIST_BUFFER_SIZE];
    EXPECT_EQ(FT_ListDevices(nullptr, buffer, FT_LIST_BY_INDEX), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_ListDevices(nullptr, buffer, 0), FT_INVALID_PARAMETER);
}

// ---- opening ------------------------------------------------------------

TEST(LinuxOpen, BySerialNumberOrDescriptionFindsTheRightAdapter) {
    fake_ftdi_tree tree;
    tree.add_port(adapter(0, "FTAAA", "Tarvo Link"));
    tree.add_port(adapter(1, "FTBBB", "Service Cable"));

    // Besides the two matches, the table holds an unknown serial number, a description looked up
    // as a serial number, and a mere prefix: "FTAA" must not match "FTAAA". The last row has a
    // text that exists but a flag that is neither way of searching, which is a wrong parameter and
    // not a missing device.
    const struct {
        const char* text;
        uint32_t flags;
        FT_STATUS status;
        const char* serial;  // of the adapter opened
    } cases[] = {
        {"FTBBB", FT_OPEN_BY_SERIAL_NUMBER, FT_OK, "FTBBB"},
        {"Tarvo Link", FT_OPEN_BY_DESCRIPTION, FT_OK, "FTAAA"},
        {"FTCCC", FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_FOUND, nullptr},
        {"Tarvo Link", FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_FOUND, nullptr},
        {"FTAA", FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_FOUND, nullptr},
        {"FTAAA", 4, FT_INVALID_PARAMETER, nullptr},
    };
    for (const auto& c : cases) {
        // Starts as a non-null value, so that finding null after a failure proves the call cleared
        // the output. A null start could not tell a cleared handle from an untouched one.
        FT_HANDLE h = reinterpret_cast<FT_HANDLE>(uintptr_t{1});
        const FT_STATUS s = FT_OpenEx(const_cast<char*>(c.text), c.flags, &h);
        EXPECT_EQ(s, c.status) << c.text;
        if (s != FT_OK) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        char serial[FT_SERIAL_NUMBER_SIZE];
        EXPECT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, serial, nullptr, nullptr), FT_OK);
        EXPECT_STREQ(serial, c.serial);
        EXPECT_EQ(FT_Close(h), FT_OK);
    }
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_OpenEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, &h), FT_INVALID_PARAMETER);
    // Two ports have the indices 0 and 1, so 2 is the first past the end. A negative index gets
    // the same answer and must not wrap round to a large or valid one.
    EXPECT_EQ(FT_Open(2, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(-1, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(0, nullptr), FT_INVALID_PARAMETER);
}

TEST(LinuxOpen, AnAdapterInUseCannotBeOpenedTwice) {
    fake_ftdi_tree tree;
    tree.add_port(adapter(0, "FT1", "One"));
    FT_HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(FT_Open(0, &first), FT_OK);
    // The adapter exists but is taken, hence FT_DEVICE_NOT_OPENED and not FT_DEVICE_NOT_FOUND,
    // whichever way it is looked up.
    EXPECT_EQ(FT_Open(0, &second), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FT_OpenEx(const_cast<char*>("FT1"), FT_OPEN_BY_SERIAL_NUMBER, &second), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(FT_Close(first), FT_OK);
    // Free again once closed.
    ASSERT_EQ(FT_Open(0, &second), FT_OK);
    EXPECT_EQ(FT_Close(second), FT_OK);
}

TEST(LinuxOpen, AMissingDeviceNodeIsNotFound) {
    fake_ftdi_tree tree;
    const size_t port = tree.add_port(adapter(0, "FT1", "One"));
    // Removes nothing but the device node, so the port is still listed in the fake sysfs and the
    // failure comes at the opening of the node.
    unlink(tree.at(port).dev_node.c_str());
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_FOUND);
}

// An operator who is not in the port's group gets FT_DEVICE_NOT_OPENED, and
// the trace says which group to join. Run in a child process that has given
// up root, so the refusal is real.
TEST(LinuxOpen, APermissionRefusalNamesTheGroupToJoin) {
    fake_ftdi_tree tree;
    const size_t port = tree.add_port(adapter(0, "FT1", "One"));
    const std::string slave = tree.at(port).slave_path;
    struct stat st {};
    ASSERT_EQ(stat(slave.c_str(), &st), 0);
    const group* g = getgrgid(st.st_gid);
    // A group id without an entry in the group database is represented by its number. The child
    // looks for this very text between single quotes in the trace.
    const std::string group_name = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
    // Without root the test process owns the pseudo-terminal, and taking away its mode bits is
    // what makes the opening fail. Root ignores mode bits, so there the mode stays and the child's
    // change of user brings the refusal.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(slave.c_str(), 0), 0);
    }

    // The child's traces go to a file it opens, and reads back, while it may
    // still open anything.
    char trace_path[] = "/tmp/tarvo-trace-XXXXXX";
    // mkstemp replaces the XXXXXX in place, which is why the path is a writable array and not a
    // pointer to a literal. The descriptor is closed at once because the child opens the file by
    // name.
    const int trace_fd = mkstemp(trace_path);
    ASSERT_GE(trace_fd, 0);
    close(trace_fd);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path. Returning would let it run the rest of the test
    // programme, and the destructor of tree would work on files the parent still uses.
    if (child == 0) {
        // Opened before root is given up: mkstemp creates the file readable for its owner alone,
        // so the user the child becomes could no longer open it. A descriptor already open keeps
        // working.
        std::ifstream traced(trace_path);
        if (!trace_set_file(trace_path) || !traced) _exit(13);
        trace_set_level(TRACE_ALL);
        // The order matters: supplementary groups first, then the group, then the user, because
        // after setuid the process has lost the right to change its groups. A group left behind
        // could still grant access to the port and spoil the test. A process that is not root
        // skips the three calls.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(10);
        }
        FT_HANDLE h = nullptr;
        if (FT_Open(0, &h) != FT_DEVICE_NOT_OPENED) _exit(11);
        // Nothing has been read from the stream before this, so it has not yet met the end of the
        // file and sees the lines FT_Open has traced. "permission" and the quoted group must stand
        // on the same line.
        for (std::string line; std::getline(traced, line);) {
            if (line.find("permission") != std::string::npos &&
                line.find("'" + group_name + "'") != std::string::npos) {
                _exit(0);
            }
        }
        _exit(12);
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    // Removed before the checks on the child's exit, so that a failing child does not leave the
    // file behind.
    unlink(trace_path);
    // The exit code means something only after a normal exit. A child ended by a signal is stopped
    // here and not taken for one of the numbered outcomes.
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "10: cannot drop root, 11: wrong status, 12: no trace, 13: no trace file";
}

// ---- configuration ------------------------------------------------------

// The calls with which the transport sets up an adapter, in its order.
TEST_F(OpenPort, TakesTheLinkSettingsOfAFlashingRun) {
    uint32_t version = 0;
    EXPECT_EQ(FT_GetDriverVersion(handle, &version), FT_OK);
    EXPECT_EQ(version, 0x00010000u);
    // Mode 0 is accepted, while RefusesSettingsATtyCannotHonour shows another mode refused.
    EXPECT_EQ(FT_SetBitMode(handle, 0, 0), FT_OK);
    EXPECT_EQ(FT_ResetDevice(handle), FT_OK);
    EXPECT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    // SetUp has already made this and the three settings calls below it, so the test also shows
    // that they may be repeated on an open port.
    EXPECT_EQ(FT_SetBaudRate(handle, 250000), FT_OK);
    EXPECT_EQ(FT_SetTimeouts(handle, 1000, 100), FT_OK);
    EXPECT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
    EXPECT_EQ(FT_SetFlowControl(handle, FT_FLOW_NONE, 0, 0), FT_OK);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK);
    uint8_t latency = 0;
    EXPECT_EQ(FT_GetLatencyTimer(handle, &latency), FT_OK);
    EXPECT_EQ(latency, 2);
    uint32_t type = 0, id = 0;
    char serial[FT_SERIAL_NUMBER_SIZE];
    char description[FT_DESCRIPTION_SIZE];
    ASSERT_EQ(FT_GetDeviceInfo(handle, &type, &id, serial, description, nullptr), FT_OK);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(id, 0x04036001u);
    EXPECT_STREQ(serial, "FT4XQ1");
    EXPECT_STREQ(description, "Tarvo Link");

    EXPECT_EQ(FT_ResetPort(handle), FT_OK);
    // 31250, like the 250000 above, has no B constant in termios and has to be set as a free
    // number through termios2. The other three are standard rates.
    for (uint32_t baud : {115200u, 9600u, 1000000u, 31250u}) {
        EXPECT_EQ(FT_SetBaudRate(handle, baud), FT_OK) << baud;
    }
}

TEST_F(OpenPort, RefusesSettingsATtyCannotHonour) {
    // In termios a rate of 0 means hanging up the line, so it cannot be passed on as a speed.
    EXPECT_EQ(FT_SetBaudRate(handle, 0), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(FT_SetBitMode(handle, 0xFF, 0x01), FT_NOT_SUPPORTED);
    EXPECT_EQ(FT_SetFlowControl(handle, 0x0100, 0, 0), FT_NOT_SUPPORTED);
    EXPECT_EQ(FT_SetDataCharacteristics(handle, 9, FT_STOP_BITS_1, FT_PARITY_NONE), FT_INVALID_PARAMETER);
    // The literal 1 is refused although SetUp's FT_STOP_BITS_1 is accepted: the constant does not
    // have the value 1. Each of these three calls has a single bad argument, so the refusal can be
    // pinned to it.
    EXPECT_EQ(FT_SetDataCharacteristics(handle, 8, 1, FT_PARITY_NONE), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetDataCharacteristics(handle, 8, FT_STOP_BITS_1, 5), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 0), FT_INVALID_PARAMETER);
}

// ---- transfer -----------------------------------------------------------

// Raw mode: every byte value crosses the line unchanged in both directions,
// including the ones a terminal would act on (CR, ^C, XON/XOFF, DEL).
TEST_F(OpenPort, EveryByteValuePassesUnchangedBothWays) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));

    ASSERT_TRUE(tree.write_master(0, all));
    char in[256];
    uint32_t got = 0;
    // Asks for the full 256 bytes under the 1000 ms time-out from SetUp, and so also checks that
    // the call gathers bytes that arrive in several portions.
    ASSERT_EQ(FT_Read(handle, in, sizeof in, &got), FT_OK);
    ASSERT_EQ(got, 256u);
    EXPECT_EQ(std::string(in, got), all);

    uint32_t written = 0;
    // The way out needs a check of its own, since other flags govern it. With output processing
    // on, a tty could turn byte 10 into 13 10, just as input processing could turn a received 13
    // into 10.
    ASSERT_EQ(FT_Write(handle, all.data(), 256, &written), FT_OK);
    EXPECT_EQ(written, 256u);
    EXPECT_EQ(tree.read_master(0, 256), all);
}

TEST_F(OpenPort, ABootPacketAndItsAnswer) {
    // 68 bytes out, one answer byte back: the shape of every block.
    std::string packet(68, '\0');
    // Steps of 7 give 68 different byte values, wrapping at 256: place 37 holds 259 - 256 = 3. A
    // byte lost, doubled or swapped on the way therefore changes the comparison.
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<char>(i * 7);
    uint32_t written = 0;
    ASSERT_EQ(FT_Write(handle, packet.data(), 68, &written), FT_OK);
    EXPECT_EQ(written, 68u);
    EXPECT_EQ(tree.read_master(0, 68), packet);
    ASSERT_TRUE(tree.write_master(0, "\x06"));
    uint8_t answer = 0;
    uint32_t got = 0;
    ASSERT_EQ(FT_Read(handle, &answer, 1, &got), FT_OK);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(answer, 0x06);
}

TEST_F(OpenPort, AReadThatTimesOutReturnsWhatItHas) {
    // The read time-out is cut to 50 ms so that the test need not wait out the second from SetUp.
    ASSERT_EQ(FT_SetTimeouts(handle, 50, 100), FT_OK);
    ASSERT_TRUE(tree.write_master(0, "\xAA\x55"));
    uint8_t buffer[4] = {};
    uint32_t got = 99;
    const auto start = clock_type::now();
    // A time-out is not an error here: the status is FT_OK and only the count, 2 of 4, tells that
    // bytes are missing. A caller has to compare the count.
    EXPECT_EQ(FT_Read(handle, buffer, 4, &got), FT_OK);
    const long long elapsed = ms_since(start);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(buffer[1], 0x55);
    EXPECT_GE(elapsed, 50);
    EXPECT_LT(elapsed, LONG_WAIT_MS / 2) << "a read that does not time out waits for ever";
}

// Here and below the time-out the call could wait for is LONG_WAIT_MS, and a
// call that ends "at once" is told from one that waited by half of it: far
// from anything a loaded machine adds.
TEST_F(OpenPort, AByteArrivingMidWaitIsReturnedAtOnce) {
    ASSERT_EQ(FT_SetTimeouts(handle, LONG_WAIT_MS, 100), FT_OK);
    std::thread unit([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        tree.write_master(0, "\x5A");
    });
    uint8_t byte = 0;
    uint32_t got = 0;
    const auto start = clock_type::now();
    const FT_STATUS s = FT_Read(handle, &byte, 1, &got);
    const long long elapsed = ms_since(start);
    // Joined before the first check. An ASSERT that left the test earlier would destroy a thread
    // still joinable, which ends the whole programme. The elapsed time is taken before the join so
    // that it measures the read alone.
    unit.join();
    EXPECT_EQ(s, FT_OK);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 0x5A);
    // The byte is sent after about 30 ms, while the limit here is 10000 ms, half of the 20000 the
    // read could have waited.
    EXPECT_LT(elapsed, LONG_WAIT_MS / 2);
}

TEST_F(OpenPort, AWriteTheLineCannotTakeEndsAtTheWriteTimeOut) {
    // The two time-outs are far apart on purpose: ending after 50 ms or a little more shows that
    // the write uses the second one.
    ASSERT_EQ(FT_SetTimeouts(handle, LONG_WAIT_MS, 50), FT_OK);
    // The unit reads nothing; the queues fill up and the rest must wait.
    const std::string big(4 << 20, 'w');
    uint32_t written = 0;
    const auto start = clock_type::now();
    // As with reads, running out of time gives FT_OK and a short count. Of the 4194304 bytes
    // offered, some but not the whole must have been taken.
    EXPECT_EQ(FT_Write(handle, big.data(), static_cast<uint32_t>(big.size()), &written), FT_OK);
    const long long elapsed = ms_since(start);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
    EXPECT_GE(elapsed, 50);
    EXPECT_LT(elapsed, LONG_WAIT_MS / 2) << "the write waited for the read time-out";
}

TEST_F(OpenPort, QueueStatusCountsWaitingBytesAndPurgeDropsThem) {
    uint32_t queued = 77;
    ASSERT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
    EXPECT_EQ(queued, 0u);
    ASSERT_TRUE(tree.write_master(0, "12345"));
    // Polled and not read once, because a count taken right after write_master may still be too
    // low. The purge checks below need the five bytes to be queued already, or late ones could
    // turn up after the purge.
    EXPECT_EQ(queued_after_settling(5), 5u);

    EXPECT_EQ(FT_Purge(handle, FT_PURGE_TX), FT_OK);  // leaves the receive queue alone
    ASSERT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
    EXPECT_EQ(queued, 5u);
    EXPECT_EQ(FT_Purge(handle, FT_PURGE_RX), FT_OK);
    ASSERT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
    EXPECT_EQ(queued, 0u);

    // New bytes after a purge show that the port still receives, and give the combined purge
    // something to drop.
    ASSERT_TRUE(tree.write_master(0, "678"));
    EXPECT_EQ(queued_after_settling(3), 3u);
    EXPECT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    ASSERT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(FT_GetQueueStatus(handle, nullptr), FT_INVALID_PARAMETER);
}

TEST_F(OpenPort, RtsOnAPseudoTerminalReportsItsFailure) {
    // The pseudo-terminal takes no modem line requests, so both calls must report that and not
    // pretend the line has moved.
    EXPECT_EQ(FT_SetRts(handle), FT_OTHER_ERROR);
    EXPECT_EQ(FT_ClrRts(handle), FT_OTHER_ERROR);
    // The port itself is still fine.
    uint32_t written = 0;
    EXPECT_EQ(FT_Write(handle, "A", 1, &written), FT_OK);
    EXPECT_EQ(tree.read_master(0, 1), "A");
}

// ---- the adapter goes away -----------------------------------------------

TEST_F(OpenPort, APeerHangingUpMidReadFailsTheReadAndEveryLaterCall) {
    // With 20 s to wait, a read that ends early can only have been ended by the hang-up about 30
    // ms in.
    ASSERT_EQ(FT_SetTimeouts(handle, LONG_WAIT_MS, 100), FT_OK);
    std::thread unit([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        tree.close_master(0);
    });
    uint8_t buffer[8];
    uint32_t got = 0;
    const auto start = clock_type::now();
    const FT_STATUS s = FT_Read(handle, buffer, sizeof buffer, &got);
    const long long elapsed = ms_since(start);
    unit.join();
    EXPECT_EQ(s, FT_IO_ERROR);
    EXPECT_LT(elapsed, LONG_WAIT_MS / 2) << "the read waited for its time-out after the hang-up";

    uint32_t n = 0;
    uint8_t latency = 0;
    // Once the loss is noticed, these calls answer FT_IO_ERROR too. That includes the latency
    // timer, which is otherwise read from sysfs and not from the tty.
    EXPECT_EQ(FT_Read(handle, buffer, 1, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_Write(handle, buffer, 1, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_GetQueueStatus(handle, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_IO_ERROR);
    EXPECT_EQ(FT_SetBaudRate(handle, 250000), FT_IO_ERROR);
    EXPECT_EQ(FT_GetLatencyTimer(handle, &latency), FT_IO_ERROR);
    EXPECT_EQ(FT_GetDeviceInfo(handle, nullptr, nullptr, nullptr, nullptr, nullptr), FT_IO_ERROR);
    // A lost port must still be closed, and that close succeeds. It ends the handle: a second
    // close finds it invalid.
    EXPECT_EQ(FT_Close(handle), FT_OK);
    EXPECT_EQ(FT_Close(handle), FT_INVALID_HANDLE);
    // Keeps TearDown from closing the handle a third time, which would fail the test.
    handle = nullptr;
}

TEST_F(OpenPort, DeviceInfoNoticesAHangUpAndAVanishedNode) {
    tree.close_master(0);
    // No transfer comes first, so FT_GetDeviceInfo has to find the hang-up by itself and not from
    // an earlier failure.
    EXPECT_EQ(FT_GetDeviceInfo(handle, nullptr, nullptr, nullptr, nullptr, nullptr), FT_IO_ERROR);

    fake_ftdi_tree::port_config second = adapter(1, "FT2", "Two");
    tree.add_port(second);
    FT_HANDLE other = nullptr;
    ASSERT_EQ(FT_Open(1, &other), FT_OK);
    unlink(tree.at(1).dev_node.c_str());
    // A vanished node gets a different status from a hang-up: FT_DEVICE_NOT_FOUND here,
    // FT_IO_ERROR above.
    EXPECT_EQ(FT_GetDeviceInfo(other, nullptr, nullptr, nullptr, nullptr, nullptr), FT_DEVICE_NOT_FOUND);
    uint32_t n = 0;
    // Unlinking a node leaves a descriptor already open in working order, so this error shows that
    // the backend counts the port as gone, not that the pseudo-terminal failed.
    EXPECT_EQ(FT_GetQueueStatus(other, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_Close(other), FT_OK);
}

// ---- handles ------------------------------------------------------------

TEST(LinuxHandles, InvalidHandlesAreRefusedEverywhere) {
    fake_ftdi_tree tree;
    tree.add_port(adapter(0, "FT1", "One"));
    FT_HANDLE closed = nullptr;
    ASSERT_EQ(FT_Open(0, &closed), FT_OK);
    // No port is opened after this close, since a new handle might happen to get the same value
    // and make the stale one valid again.
    ASSERT_EQ(FT_Close(closed), FT_OK);
    int not_a_device = 0;

    // Five kinds of wrong handle: null, all bits set, one already closed, the address of real
    // memory that is no device, and an arbitrary address. The calls have to recognise a handle
    // without reading through it, as a read at 0x1234 would crash.
    const FT_HANDLE handles[] = {nullptr, reinterpret_cast<FT_HANDLE>(~uintptr_t{0}), closed, &not_a_device,
                                 reinterpret_cast<FT_HANDLE>(uintptr_t{0x1234})};
    for (FT_HANDLE h : handles) {
        uint32_t n = 0;
        uint8_t byte = 0;
        char text[FT_DESCRIPTION_SIZE];
        // The arguments besides the handle are otherwise well formed, so FT_INVALID_HANDLE can
        // only be about the handle. It is printed with each failure to tell which of the five it
        // was.
        EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_GetDriverVersion(h, &n), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_SetBitMode(h, 0, 0), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_ResetDevice(h), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_ResetPort(h), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_SetBaudRate(h, 250000), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_SetTimeouts(h, 1000, 100), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_SetDataCharacteristics(h, 8, 0, 0), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_SetFlowControl(h, 0, 0, 0), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_SetLatencyTimer(h, 2), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_GetLatencyTimer(h, &byte), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_GetDeviceInfo(h, &n, &n, text, text, nullptr), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_GetQueueStatus(h, &n), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_Read(h, &byte, 1, &n), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_Write(h, &byte, 1, &n), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_SetRts(h), FT_INVALID_HANDLE) << h;
        EXPECT_EQ(FT_ClrRts(h), FT_INVALID_HANDLE) << h;
    }
}

// ---- latency timer ------------------------------------------------------

TEST_F(OpenPort, LatencyTimerGoesThroughTheSysfsAttribute) {
    uint8_t ms = 0;
    ASSERT_EQ(FT_GetLatencyTimer(handle, &ms), FT_OK);
    // 16 is what a fake port starts with when the test has not written another value.
    EXPECT_EQ(ms, 16);
    ASSERT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK);
    // The value goes into the attribute as decimal text with a newline, and the reading below
    // returns the same number.
    EXPECT_EQ(fake_ftdi_tree::read_file(tree.at(0).latency_path), "2\n");
    ASSERT_EQ(FT_GetLatencyTimer(handle, &ms), FT_OK);
    EXPECT_EQ(ms, 2);
}

// Without a writable attribute the backend falls back to the low-latency
// flag, which a pseudo-terminal does not have: the setting fails.
TEST(LinuxLatency, FailsWhenNeitherTheAttributeNorTheFlagCanBeSet) {
    enum class attribute { missing, refuses_writes, read_only };
    for (attribute kind : {attribute::missing, attribute::refuses_writes, attribute::read_only}) {
        // Root may write any file; a read-only one would not refuse it.
        if (kind == attribute::read_only && geteuid() == 0) continue;
        // Each kind gets a tree and a port of its own, so what one round puts at the attribute's
        // path does not reach the next.
        fake_ftdi_tree tree;
        fake_ftdi_tree::port_config s = adapter(0, "FT1", "One");
        // The tree makes no attribute, but latency_path still names its place, where the test then
        // puts what the kind calls for, or nothing.
        s.latency_attribute = false;
        const size_t port = tree.add_port(s);
        const std::string path = tree.at(port).latency_path;
        if (kind == attribute::refuses_writes) {
            // A directory in the attribute's place exists but cannot be opened for writing, not
            // even by root. That covers the refused write where the read-only kind is skipped.
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        }
        if (kind == attribute::read_only) {
            fake_ftdi_tree::write_file(path, "16\n");
            ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        }
        FT_HANDLE h = nullptr;
        ASSERT_EQ(FT_Open(0, &h), FT_OK);
        // Both ways are closed here, the attribute and the flag, so the setting must be reported
        // as failed and not silently dropped.
        EXPECT_EQ(FT_SetLatencyTimer(h, 2), FT_OTHER_ERROR) << static_cast<int>(kind);
        uint8_t ms = 0;
        if (kind == attribute::read_only) {
            EXPECT_EQ(FT_GetLatencyTimer(h, &ms), FT_OK);  // still tells the value in force
            EXPECT_EQ(ms, 16);
        } else {
            // A missing attribute or a directory in its place has no value to read, so reading
            // fails as well, unlike with the read-only file.
            EXPECT_EQ(FT_GetLatencyTimer(h, &ms), FT_OTHER_ERROR) << static_cast<int>(kind);
        }
        EXPECT_EQ(FT_Close(h), FT_OK);
    }
}

}  // namespace
