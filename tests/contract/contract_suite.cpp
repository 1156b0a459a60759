// The driver contract (platform/ftdi_driver.h), clause by clause, against
// whichever backend this executable links. Each test is one clause; its rig
// (contract_rig.h) attaches adapters and plays the far side of their lines.
//
// Every clause ends in one of three ways, and the table printed at the end
// lists them per clause:
//   held                  the backend meets the clause;
//   differs by design     it meets it in the way of its own that the
//                         contract allows for it, and says which;
//   cannot be shown here  its rig lacks what the clause needs (a skipped
//                         test with the reason).
//
// Portable on purpose: no platform header here, only the driver interface,
// the clock of platform/os_services.h and GoogleTest. Time is measured on
// the clock the executable links, so that a simulated backend on the
// virtual clock waits no wall time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ftdi_status_name.h"
#include "platform/os_services.h"
#include "tests/contract/contract_rig.h"

namespace {

using contract::adapter_texts;
using contract::bytes;
using contract::power;
using contract::the_rig;

// Drives the linked backend through its FT_ calls and checks statuses, outputs and elapsed time.
// The fixture starts the rig before each test, keeps the handles opened through it in a list, and
// closes them before it stops the rig. A test works the near side through a handle and asks the
// rig to send, hold, unplug or observe on the far side. Notes on a backend's own way travel as
// test properties to the listener that main installs, which turns each finished test into a table
// row.
constexpr uint32_t READ_MS = 1000;  // the programme's link settings
constexpr uint32_t WRITE_MS = 100;
// A time-out a call must not wait for, where the clause is that it ends at
// once; "at once" is anything under half of it, far from what a loaded
// machine adds (a clause's verdict never rests on how fast the machine is).
constexpr uint32_t LONG_WAIT_MS = 20000;
// That is 10000 ms. A call that wrongly sits out LONG_WAIT_MS takes at least 20000 ms, so it fails
// the limit by a wide margin, while a slow machine still has ten seconds to finish a call that
// does not wait.
constexpr uint32_t AT_ONCE_MS = LONG_WAIT_MS / 2;
// Inverting a pointer-sized zero sets every bit whatever the pointer width. It is const and not
// constexpr because reinterpret_cast is not allowed in a constant expression.
const FT_HANDLE ALL_ONES = reinterpret_cast<FT_HANDLE>(~uintptr_t{0});

// A clause that needs what the rig lacks is recorded as not shown, with the reason.
#define NEED(p)                                                                    \
    do {                                                                           \
        const std::string why_not = the_rig().cannot(p);                           \
        if (!why_not.empty()) GTEST_SKIP() << "cannot be shown here: " << why_not; \
    } while (0)

// A null name is replaced by a fixed text because streaming a null char pointer is undefined
// behaviour. The number that operator<< prints next to it still identifies the value.
const char* name_of(FT_STATUS s) {
    const char* name = ftdi_status_name(s);
    return name != nullptr ? name : "(not a status)";
}

// Statuses print by name in failure messages.
struct status {
    FT_STATUS value;
    // EXPECT_EQ needs this operator to compare and the stream operator below to print. The wrapper
    // is a type of its own so that GoogleTest picks that stream operator, and not whatever prints
    // a bare FT_STATUS.
    bool operator==(const status& other) const { return value == other.value; }
};
std::ostream& operator<<(std::ostream& os, const status& s) { return os << name_of(s.value) << " (" << s.value << ")"; }
status st(FT_STATUS s) { return status{s}; }

// The unplug clauses accept either status for an adapter that has gone. FT_INVALID_HANDLE is
// deliberately not among them: the handle stays valid until it is closed, even when its adapter is
// no longer there.
bool gone_status(FT_STATUS s) { return s == FT_IO_ERROR || s == FT_DEVICE_NOT_FOUND; }

uint64_t now_us() { return os_tick_us(); }
// The division drops the fraction, so 299999 us counts as 299 ms. A check such as elapsed >= 300
// therefore passes only when the full 300 ms have gone by.
uint64_t ms_since(uint64_t start_us) { return (now_us() - start_us) / 1000; }

// Bytes are compared as text so that a mismatch prints readably: {0x5A, 0x00} becomes "5A 00", and
// no bytes give an empty string. The four chars of `b` hold exactly a blank, two digits and the
// NUL.
std::string hex(const bytes& data) {
    std::string text;
    char b[4];
    for (uint8_t v : data) {
        std::snprintf(b, sizeof b, "%s%02X", text.empty() ? "" : " ", v);
        text += b;
    }
    return text;
}

// The text in a buffer up to its NUL; "(no NUL)" when there is none inside `size`.
std::string text_in(const char* buffer, size_t size) {
    // The search stops at `size`, so a backend that forgets the NUL does not make the test read on
    // past the field. The substitute text then fails the comparison and names the reason.
    const void* nul = std::memchr(buffer, '\0', size);
    if (nul == nullptr) return "(no NUL)";
    return std::string(buffer, static_cast<const char*>(nul));
}

// One place is kept for the NUL, so a buffer of 16 holds 15 characters of a longer text. The size
// must be at least 1: 0 - 1 would wrap to the largest size_t and nothing would be cut.
std::string cut(const std::string& text, size_t buffer_size) { return text.substr(0, buffer_size - 1); }

// ---- the fixture ------------------------------------------------------------

class Contract : public ::testing::Test {
protected:
    // Two adapters with different texts let a test notice when the wrong one answers. A rig may
    // keep its own adapters instead, so tests compare with `adapters`, which is what start
    // returned, and not with these texts.
    static std::vector<adapter_texts> two_adapters() {
        return {{"CT100001", "Contract Adapter A"}, {"CT100002", "Contract Adapter B"}};
    }

    void SetUp() override {
        // The start comes before the check so that the stop in TearDown has a start to match:
        // GoogleTest runs TearDown even when SetUp skips, and leaves out only the test body.
        adapters = the_rig().start(two_adapters());
        NEED(power::attached);
    }

    void TearDown() override {
        // The handles go first because the rig's stop relies on every one being closed. Those that
        // a test closed through close_adapter have left the list already, so they are not closed a
        // second time here.
        for (FT_HANDLE h : handles) FT_Close(h);
        handles.clear();
        the_rig().stop();
    }

    // Starts the world again with other adapters.
    void restart(const std::vector<adapter_texts>& wanted) {
        // Ends the first world in the same order as TearDown before the next one starts. Handles
        // opened earlier are closed by this and must not be used afterwards. The check for an
        // attached adapter is not repeated, so an empty list may be asked for.
        for (FT_HANDLE h : handles) FT_Close(h);
        handles.clear();
        the_rig().stop();
        adapters = the_rig().start(wanted);
    }

    // The contract lets this backend meet the clause in a way of its own:
    // say so in the output and in the table.
    std::string design_note() {
        // For a parameterised test this name carries the parameter's suffix, for example
        // "DropsWhatHasArrivedAndNotWhatComesLater/Receive". A rig's differs has to recognise the
        // name in that form.
        const std::string clause = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string note = the_rig().differs(clause);
        if (!note.empty()) {
            // table_printer looks for this same key when the test ends, so the two literals must
            // stay equal. Calling design_note twice in one test does no harm, as a property
            // recorded again under its key replaces the earlier value.
            RecordProperty("differs_by_design", note);
            std::printf("  differs by design on %s: %s\n", the_rig().name().c_str(), note.c_str());
        }
        return note;
    }

    // Opens adapter `index` by its list index; null (and a failure) when it does not open.
    FT_HANDLE open_adapter(size_t index) {
        FT_HANDLE h = nullptr;
        const FT_STATUS s = FT_Open(static_cast<int>(index), &h);
        // EXPECT and not ASSERT, because the fatal macros return without a value and so do not
        // compile in a function that returns one. Callers stop on the null handle instead.
        EXPECT_EQ(st(s), st(FT_OK)) << "FT_Open(" << index << ")";
        if (s != FT_OK) return nullptr;
        EXPECT_NE(h, nullptr);
        EXPECT_NE(h, ALL_ONES);
        // Only a handle that opened gets here, so TearDown has nothing to close after a failed
        // open.
        handles.push_back(h);
        return h;
    }

    FT_STATUS close_adapter(FT_HANDLE h) {
        // The handle leaves the list before the close and whatever the close answers, so TearDown
        // does not try it again. The status goes back to the test, which can make a clause of it.
        handles.erase(std::remove(handles.begin(), handles.end(), h), handles.end());
        return FT_Close(h);
    }

    // Opens adapter `index` and makes the programme's settings; null when either fails.
    FT_HANDLE open_configured(size_t index, uint32_t read_ms = READ_MS, uint32_t write_ms = WRITE_MS) {
        FT_HANDLE h = open_adapter(index);
        if (h == nullptr) return nullptr;
        // The statuses are joined with OR, which leaves FT_OK, being zero, only if every call
        // succeeded. All calls run even when an early one fails. The joined value of several
        // failures is no status in itself, so it is not wrapped in st() for printing by name.
        FT_STATUS combined = FT_SetBitMode(h, 0, 0);
        combined |= FT_ResetDevice(h);
        combined |= FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX);
        combined |= FT_SetBaudRate(h, 250000);
        combined |= FT_SetTimeouts(h, read_ms, write_ms);
        combined |= FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
        combined |= FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0);
        combined |= FT_SetLatencyTimer(h, 2);
        EXPECT_EQ(combined, FT_OK) << "the programme's settings";
        // On failure the handle is still in the list, so the caller can drop the null result and
        // TearDown closes the adapter.
        return combined == FT_OK ? h : nullptr;
    }

    // Waits until at least `count` bytes are readable (LONG_WAIT_MS at the
    // most, against a hang); returns the count last reported.
    uint32_t wait_readable(FT_HANDLE h, uint32_t count) {
        uint32_t queued = 0;
        const uint64_t start = now_us();
        for (;;) {
            EXPECT_EQ(st(FT_GetQueueStatus(h, &queued)), st(FT_OK));
            // Giving up returns the short count and records no failure of its own. Callers have to
            // compare the result with the count they wanted, as they do with EXPECT_EQ or
            // ASSERT_EQ.
            if (queued >= count || ms_since(start) >= LONG_WAIT_MS) return queued;
            os_sleep_ms(1);
        }
    }

    struct read_result {
        FT_STATUS status;
        bytes data;
        uint64_t elapsed_ms;
    };

    // Makes one FT_Read and returns its status, exactly the bytes it reported and how long it
    // took. The status is left unchecked because some clauses expect the read to fail.
    read_result timed_read(FT_HANDLE h, uint32_t count) {
        // One byte more than is asked for, filled with a marker: if the last 0xEE has changed
        // afterwards, the read wrote too far. It also keeps the buffer from being empty when
        // `count` is 0.
        bytes buffer(count + 1, 0xEE);
        // The preset is 57005, more than any read in these tests asks for. A backend that leaves
        // the count unset is therefore caught by the check that `got` does not exceed `count`.
        uint32_t got = 0xDEAD;
        const uint64_t start = now_us();
        const FT_STATUS s = FT_Read(h, buffer.data(), count, &got);
        const uint64_t elapsed = ms_since(start);
        if (got > count) {
            ADD_FAILURE() << "FT_Read reports " << got << " bytes for a read of " << count;
            // Without this the resize below would grow the buffer to the false count and pass
            // filler off as data that was read.
            got = 0;
        }
        EXPECT_EQ(buffer[count], 0xEE) << "FT_Read wrote past the bytes asked for";
        buffer.resize(got);
        return read_result{s, buffer, elapsed};
    }

    // As start returned them, in the driver's listing order, so adapters[i] describes the adapter
    // that FT_Open(i) opens.
    std::vector<adapter_texts> adapters;
    // Handles still open. A test that opens one without open_adapter has to add it here itself, or
    // it stays open into the next test.
    std::vector<FT_HANDLE> handles;
};

// ---- listing ------------------------------------------------------------------

TEST_F(Contract, ListCountsTheAttachedAdapters) {
    // Preset to a number that no rig will have as its count, so that a call which succeeds without
    // writing the count shows up.
    uint32_t count = 12345;
    EXPECT_EQ(st(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY)), st(FT_OK));
    EXPECT_EQ(count, adapters.size());
}

TEST_F(Contract, ListGivesEachAdaptersTextsByIndexAndNothingPastTheEnd) {
    for (uint32_t kind : {FT_OPEN_BY_SERIAL_NUMBER, FT_OPEN_BY_DESCRIPTION}) {
        // The loop runs one step too far on purpose: with two adapters, 0 and 1 must give texts
        // and 2 must be refused.
        for (size_t i = 0; i <= adapters.size(); ++i) {
            // Eight bytes longer than the driver may fill. They are set to '#' and looked at
            // afterwards, which shows a write past FT_LIST_BUFFER_SIZE.
            char buffer[FT_LIST_BUFFER_SIZE + 8];
            std::memset(buffer, '#', sizeof buffer);
            // With FT_LIST_BY_INDEX the first argument is the index itself, carried in the pointer
            // and not pointed to. Index 0 is therefore a null pointer and a valid request, which
            // is why other tests pass nullptr for the first adapter.
            const FT_STATUS s =
                FT_ListDevices(reinterpret_cast<void*>(static_cast<uintptr_t>(i)), buffer, FT_LIST_BY_INDEX | kind);
            if (i == adapters.size()) {
                EXPECT_EQ(st(s), st(FT_DEVICE_NOT_FOUND)) << "index " << i << " is past the list";
                continue;
            }
            ASSERT_EQ(st(s), st(FT_OK)) << "index " << i;
            const std::string& expected =
                kind == FT_OPEN_BY_SERIAL_NUMBER ? adapters[i].serial : adapters[i].description;
            EXPECT_EQ(text_in(buffer, FT_LIST_BUFFER_SIZE), cut(expected, FT_LIST_BUFFER_SIZE)) << "index " << i;
            for (size_t k = FT_LIST_BUFFER_SIZE; k < sizeof buffer; ++k) EXPECT_EQ(buffer[k], '#') << k;
        }
    }
}

TEST_F(Contract, ListWithNoAdapterAttachedIsZero) {
    NEED(power::choose_adapters);
    restart({});
    uint32_t count = 12345;
    EXPECT_EQ(st(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY)), st(FT_OK));
    EXPECT_EQ(count, 0u);
    char buffer[FT_LIST_BUFFER_SIZE];
    // The null pointer stands for index 0, which is already past the end of an empty list. The
    // answer must be that nothing was found, not that a parameter is wrong.
    EXPECT_EQ(st(FT_ListDevices(nullptr, buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER)),
              st(FT_DEVICE_NOT_FOUND));
    FT_HANDLE h = nullptr;
    EXPECT_EQ(st(FT_Open(0, &h)), st(FT_DEVICE_NOT_FOUND));
}

TEST_F(Contract, LongTextsAreCutAndAlwaysTerminated) {
    NEED(power::choose_adapters);
    // Both texts must be longer than every buffer they are read into, because the checks expect
    // each buffer to be full up to its NUL. If FT_LIST_BUFFER_SIZE grew beyond 71, these 70
    // characters would no longer fill it.
    const std::string serial(70, 'S');
    const std::string description(90, 'D');
    restart({{serial, description}});

    for (uint32_t kind : {FT_OPEN_BY_SERIAL_NUMBER, FT_OPEN_BY_DESCRIPTION}) {
        char listed[FT_LIST_BUFFER_SIZE + 16];
        std::memset(listed, '#', sizeof listed);
        ASSERT_EQ(st(FT_ListDevices(nullptr, listed, FT_LIST_BY_INDEX | kind)), st(FT_OK));
        EXPECT_EQ(std::string(listed),
                  std::string(FT_LIST_BUFFER_SIZE - 1, kind == FT_OPEN_BY_SERIAL_NUMBER ? 'S' : 'D'));
        for (size_t k = FT_LIST_BUFFER_SIZE; k < sizeof listed; ++k) EXPECT_EQ(listed[k], '#') << k;
    }

    FT_HANDLE h = open_adapter(0);
    ASSERT_NE(h, nullptr);
    char serial16[FT_SERIAL_NUMBER_SIZE + 16];
    char description64[FT_DESCRIPTION_SIZE + 16];
    std::memset(serial16, '#', sizeof serial16);
    std::memset(description64, '#', sizeof description64);
    // The same two texts are cut again here at other limits, since the device information has its
    // own sizes for the serial number and the description. Each array has 16 spare bytes to show
    // an overrun.
    ASSERT_EQ(st(FT_GetDeviceInfo(h, nullptr, nullptr, serial16, description64, nullptr)), st(FT_OK));
    EXPECT_EQ(text_in(serial16, FT_SERIAL_NUMBER_SIZE), std::string(FT_SERIAL_NUMBER_SIZE - 1, 'S'));
    EXPECT_EQ(text_in(description64, FT_DESCRIPTION_SIZE), std::string(FT_DESCRIPTION_SIZE - 1, 'D'));
    for (size_t k = FT_SERIAL_NUMBER_SIZE; k < sizeof serial16; ++k) EXPECT_EQ(serial16[k], '#') << k;
    for (size_t k = FT_DESCRIPTION_SIZE; k < sizeof description64; ++k) EXPECT_EQ(description64[k], '#') << k;
}

// Flag words that are no listing request under any reading.
TEST_F(Contract, MalformedListRequestsAreInvalidParameter) {
    // The flags are good in these two requests and the place for the answer is missing: first the
    // count, then the text buffer.
    EXPECT_EQ(st(FT_ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY)), st(FT_INVALID_PARAMETER));
    EXPECT_EQ(st(FT_ListDevices(nullptr, nullptr, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER)),
              st(FT_INVALID_PARAMETER));
    // In order: no flag at all, an index without saying which text, an index with both texts at
    // once, and each text flag without a listing flag. The buffer passed along is valid, so only
    // the flags can be the reason for the refusal.
    const uint32_t malformed[] = {0, FT_LIST_BY_INDEX,
                                  FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER | FT_OPEN_BY_DESCRIPTION,
                                  FT_OPEN_BY_SERIAL_NUMBER, FT_OPEN_BY_DESCRIPTION};
    for (uint32_t flags : malformed) {
        char buffer[FT_LIST_BUFFER_SIZE];
        EXPECT_EQ(st(FT_ListDevices(nullptr, buffer, flags)), st(FT_INVALID_PARAMETER))
            << "flags 0x" << std::hex << flags;
    }
}

// ---- opening --------------------------------------------------------------------

TEST_F(Contract, OpensByIndexBySerialNumberAndByDescription) {
    enum class way { index, serial_number, description };
    for (size_t i = 0; i < adapters.size(); ++i) {
        // The first adapter listed with that description is the one it opens.
        size_t by_description = 0;
        while (adapters[by_description].description != adapters[i].description) ++by_description;
        // If adapters 0 and 1 share a description, by_description is 0 for i = 1, and opening by
        // that text must yield adapter 0. The search for it ends at i at the latest, where the
        // description matches itself.
        const struct {
            way how;
            const char* name;
            size_t expected;
        } ways[] = {{way::index, "index", i},
                    {way::serial_number, "serial number", i},
                    {way::description, "description", by_description}};
        for (const auto& w : ways) {
            FT_HANDLE h = nullptr;
            FT_STATUS s = FT_OK;
            switch (w.how) {
                case way::index: s = FT_Open(static_cast<int>(i), &h); break;
                case way::serial_number:
                    s = FT_OpenEx(const_cast<char*>(adapters[i].serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &h);
                    break;
                case way::description:
                    s = FT_OpenEx(const_cast<char*>(adapters[i].description.c_str()), FT_OPEN_BY_DESCRIPTION, &h);
                    break;
            }
            ASSERT_EQ(st(s), st(FT_OK)) << "adapter " << i << " by " << w.name;
            // Listed before the checks that follow, so that an ASSERT which leaves the test early
            // does not leave the adapter open.
            handles.push_back(h);
            EXPECT_NE(h, nullptr);
            EXPECT_NE(h, ALL_ONES);
            char serial[FT_SERIAL_NUMBER_SIZE];
            ASSERT_EQ(st(FT_GetDeviceInfo(h, nullptr, nullptr, serial, nullptr, nullptr)), st(FT_OK));
            // The serial number read back through the handle tells which adapter was really
            // opened. It is compared in cut form because the device information holds fewer
            // characters than a serial number may have.
            EXPECT_EQ(text_in(serial, sizeof serial), cut(adapters[w.expected].serial, FT_SERIAL_NUMBER_SIZE))
                << "adapter " << i << " by " << w.name;
            // The close belongs inside the loop: an adapter opens only once at a time, so the next
            // way of opening the same one would be refused.
            EXPECT_EQ(st(close_adapter(h)), st(FT_OK));
        }
    }
}

TEST_F(Contract, AdaptersThatAreNotThereAreNotFound) {
    FT_HANDLE h = nullptr;
    EXPECT_EQ(st(FT_Open(static_cast<int>(adapters.size()), &h)), st(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(st(FT_Open(-1, &h)), st(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(st(FT_OpenEx(const_cast<char*>("ZZ-NO-SUCH-ADAPTER"), FT_OPEN_BY_SERIAL_NUMBER, &h)),
              st(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(st(FT_OpenEx(const_cast<char*>("ZZ-No Such Adapter"), FT_OPEN_BY_DESCRIPTION, &h)),
              st(FT_DEVICE_NOT_FOUND));
    // The text must match whole: a serial number without its last character names nothing.
    const std::string& serial = adapters[0].serial;
    // "CT100001" becomes "CT10000", which a backend comparing only the beginning would take for
    // either adapter. Where the shortened text happens to be the serial number of an attached
    // adapter, finding it is correct and the check is left out.
    const std::string shorter = serial.substr(0, serial.empty() ? 0 : serial.size() - 1);
    const bool names_another =
        std::any_of(adapters.begin(), adapters.end(), [&](const adapter_texts& a) { return a.serial == shorter; });
    if (!names_another) {
        EXPECT_EQ(st(FT_OpenEx(const_cast<char*>(shorter.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &h)),
                  st(FT_DEVICE_NOT_FOUND));
    }
}

TEST_F(Contract, MalformedOpenRequestsAreInvalidParameter) {
    char* serial = const_cast<char*>(adapters[0].serial.c_str());
    FT_HANDLE h = nullptr;
    EXPECT_EQ(st(FT_Open(0, nullptr)), st(FT_INVALID_PARAMETER));
    EXPECT_EQ(st(FT_OpenEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, &h)), st(FT_INVALID_PARAMETER));
    EXPECT_EQ(st(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, nullptr)), st(FT_INVALID_PARAMETER));
    EXPECT_EQ(st(FT_OpenEx(serial, 0, &h)), st(FT_INVALID_PARAMETER));
    EXPECT_EQ(st(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER | FT_OPEN_BY_DESCRIPTION, &h)), st(FT_INVALID_PARAMETER));
    // None of them opened the adapter.
    FT_HANDLE opened = open_adapter(0);
    // An adapter can be open only once, so this open would fail if one of the refused requests had
    // opened adapter 0 and kept it.
    EXPECT_NE(opened, nullptr);
}

TEST_F(Contract, AnAdapterIsOpenAtMostOnceAndOpensAgainWhenClosed) {
    FT_HANDLE first = open_adapter(0);
    ASSERT_NE(first, nullptr);
    FT_HANDLE second = nullptr;
    // The adapter is listed but taken, so the answer differs from the FT_DEVICE_NOT_FOUND given
    // for one that is absent. Both ways of opening must make that distinction.
    EXPECT_EQ(st(FT_Open(0, &second)), st(FT_DEVICE_NOT_OPENED));
    EXPECT_EQ(st(FT_OpenEx(const_cast<char*>(adapters[0].serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &second)),
              st(FT_DEVICE_NOT_OPENED));
    // The refusals took nothing from the handle that is open.
    uint32_t version = 0;
    EXPECT_EQ(st(FT_GetDriverVersion(first, &version)), st(FT_OK));
    EXPECT_EQ(st(close_adapter(first)), st(FT_OK));
    EXPECT_NE(open_adapter(0), nullptr);
}

// ---- settings -----------------------------------------------------------------

TEST_F(Contract, TheProgrammesSettingsAreAccepted) {
    FT_HANDLE h = open_adapter(0);
    ASSERT_NE(h, nullptr);
    uint32_t version = 0;
    EXPECT_EQ(st(FT_GetDriverVersion(h, &version)), st(FT_OK));
    EXPECT_EQ(st(FT_SetBitMode(h, 0, 0)), st(FT_OK));
    EXPECT_EQ(st(FT_ResetDevice(h)), st(FT_OK));
    EXPECT_EQ(st(FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX)), st(FT_OK));
    EXPECT_EQ(st(FT_SetBaudRate(h, 250000)), st(FT_OK));
    EXPECT_EQ(st(FT_SetTimeouts(h, READ_MS, WRITE_MS)), st(FT_OK));
    EXPECT_EQ(st(FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE)), st(FT_OK));
    EXPECT_EQ(st(FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0)), st(FT_OK));
    EXPECT_EQ(st(FT_SetLatencyTimer(h, 2)), st(FT_OK));
    uint8_t latency = 0;
    EXPECT_EQ(st(FT_GetLatencyTimer(h, &latency)), st(FT_OK));
    // The common way is to read back the 2 that was set. A backend whose rig declares a difference
    // for this clause may report 1 or 2, but not 0 and nothing above what was asked for.
    if (design_note().empty()) {
        EXPECT_EQ(latency, 2);
    } else {
        EXPECT_GE(latency, 1);
        EXPECT_LE(latency, 2);
    }
    EXPECT_EQ(st(FT_ResetPort(h)), st(FT_OK));
    for (uint32_t baud : {9600u, 115200u, 1000000u, 250000u}) {
        EXPECT_EQ(st(FT_SetBaudRate(h, baud)), st(FT_OK)) << baud;
    }
}

TEST_F(Contract, RateZeroIsRefused) {
    FT_HANDLE h = open_adapter(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(st(FT_SetBaudRate(h, 0)), st(FT_INVALID_BAUD_RATE));
    // A usable rate after the refusal shows that the handle still works and that the refused value
    // did not stick.
    EXPECT_EQ(st(FT_SetBaudRate(h, 250000)), st(FT_OK));
}

TEST_F(Contract, ARateTheAdapterCannotMakeIsRefused) {
    NEED(power::refuse_rates);
    FT_HANDLE h = open_adapter(0);
    ASSERT_NE(h, nullptr);
    // Beyond every FTDI chip (the fastest makes 12 MBaud), and beyond a
    // signed 32-bit rate.
    for (uint32_t baud : {20000000u, 4000000000u}) {
        // Taken as a signed 32-bit number, 4000000000 is -294967296. A backend that narrows the
        // rate before comparing it with an upper limit would let it through, which the 20000000
        // case alone would not show.
        EXPECT_EQ(st(FT_SetBaudRate(h, baud)), st(FT_INVALID_BAUD_RATE)) << baud;
    }
    EXPECT_EQ(st(FT_SetBaudRate(h, 250000)), st(FT_OK));
}

TEST_F(Contract, BothWordLengthsBothStopBitsAndFiveParitiesAreAccepted) {
    FT_HANDLE h = open_adapter(0);
    ASSERT_NE(h, nullptr);
    for (uint8_t word : {FT_BITS_7, FT_BITS_8}) {
        for (uint8_t stop : {FT_STOP_BITS_1, FT_STOP_BITS_2}) {
            // Counting up relies on the parity values being consecutive from FT_PARITY_NONE to
            // FT_PARITY_SPACE. With two word lengths and two stop settings the five parities make
            // 20 combinations.
            for (uint8_t parity = FT_PARITY_NONE; parity <= FT_PARITY_SPACE; ++parity) {
                EXPECT_EQ(st(FT_SetDataCharacteristics(h, word, stop, parity)), st(FT_OK))
                    << int(word) << " bits, stop " << int(stop) << ", parity " << int(parity);
            }
        }
    }
    // Each row has exactly one bad field, so a refusal can be put down to it: the word length in
    // the first three, the stop bits in the next two and the parity in the last two. Stop value 1
    // lies between the two accepted ones, which a plain upper limit would miss.
    const struct {
        uint8_t word, stop, parity;
    } refused[] = {{6, 0, 0}, {9, 0, 0}, {0, 0, 0}, {8, 1, 0}, {8, 3, 0}, {8, 0, 5}, {8, 0, 255}};
    for (const auto& r : refused) {
        EXPECT_EQ(st(FT_SetDataCharacteristics(h, r.word, r.stop, r.parity)), st(FT_INVALID_PARAMETER))
            << int(r.word) << " bits, stop " << int(r.stop) << ", parity " << int(r.parity);
    }
    EXPECT_EQ(st(FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE)), st(FT_OK));
}

TEST_F(Contract, LatencyTimerTakesTwoTo255Milliseconds) {
    FT_HANDLE h = open_adapter(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(st(FT_SetLatencyTimer(h, 0)), st(FT_INVALID_PARAMETER));
    // The smallest value, one in between and the largest. 255 is also the most a uint8_t can
    // carry, so there is no value above the range to try.
    for (uint8_t ms : {2, 16, 255}) EXPECT_EQ(st(FT_SetLatencyTimer(h, ms)), st(FT_OK)) << int(ms);
}

TEST_F(Contract, NullOutputsAreInvalidParameter) {
    FT_HANDLE h = open_configured(0);
    ASSERT_NE(h, nullptr);
    uint8_t byte = 0x41;
    uint32_t n = 0;
    // From here on each call has an open handle and a single null argument, so the refusal can
    // have no other cause. The reads and writes ask for one byte, because a length of 0 is a valid
    // request that returns at once.
    EXPECT_EQ(st(FT_GetDriverVersion(h, nullptr)), st(FT_INVALID_PARAMETER));
    EXPECT_EQ(st(FT_GetLatencyTimer(h, nullptr)), st(FT_INVALID_PARAMETER));
    EXPECT_EQ(st(FT_GetQueueStatus(h, nullptr)), st(FT_INVALID_PARAMETER));
    EXPECT_EQ(st(FT_Read(h, &byte, 1, nullptr)), st(FT_INVALID_PARAMETER));
    EXPECT_EQ(st(FT_Read(h, nullptr, 1, &n)), st(FT_INVALID_PARAMETER));
    EXPECT_EQ(st(FT_Write(h, &byte, 1, nullptr)), st(FT_INVALID_PARAMETER));
    EXPECT_EQ(st(FT_Write(h, nullptr, 1, &n)), st(FT_INVALID_PARAMETER));
    // The outputs of the device information may each be left out.
    EXPECT_EQ(st(FT_GetDeviceInfo(h, nullptr, nullptr, nullptr, nullptr, nullptr)), st(FT_OK));
}

// ---- reading and writing --------------------------------------------------------

TEST_F(Contract, AReadReturnsAsSoonAsItHasEveryByte) {
    // The read time-out is far longer than the answer needs. Only a read that returns on its last
    // byte can stay below AT_ONCE_MS; one that waits for its time-out takes 20 s.
    FT_HANDLE h = open_configured(0, LONG_WAIT_MS);
    ASSERT_NE(h, nullptr);
    const bytes sent = the_rig().far_answer(0, h);
    ASSERT_FALSE(sent.empty()) << "the far side sent nothing";
    const read_result r = timed_read(h, static_cast<uint32_t>(sent.size()));
    EXPECT_EQ(st(r.status), st(FT_OK));
    EXPECT_EQ(hex(r.data), hex(sent));
    EXPECT_LT(r.elapsed_ms, AT_ONCE_MS) << "the read waited for its time-out although every byte had come";
}

TEST_F(Contract, AReadThatTimesOutReturnsSuccessWithWhatItHas) {
    FT_HANDLE h = open_configured(0, 300);
    ASSERT_NE(h, nullptr);
    const bytes sent = the_rig().far_answer(0, h);
    ASSERT_FALSE(sent.empty()) << "the far side sent nothing";
    // All bytes must be there before the read starts. Otherwise one arriving late could be missing
    // from the result, and the failure would look like one of the time-out.
    ASSERT_EQ(wait_readable(h, static_cast<uint32_t>(sent.size())), sent.size());
    // Three more than will ever come, so the read cannot be satisfied: with 5 bytes sent it asks
    // for 8, waits out its 300 ms and must still hand over the 5.
    const read_result r = timed_read(h, static_cast<uint32_t>(sent.size() + 3));
    EXPECT_EQ(st(r.status), st(FT_OK));
    EXPECT_EQ(hex(r.data), hex(sent));
    EXPECT_GE(r.elapsed_ms, 300u);
    EXPECT_LT(r.elapsed_ms, AT_ONCE_MS) << "the read waited on for bytes that never came";
}

// Bytes trickling in never stretch the wait: the time-out runs from the
// start of the call, not from the last byte. A byte comes every 250 ms for
// 3.75 s; a read whose time-out of 1 s started again with each byte would
// take them all.
TEST_F(Contract, TheReadTimeOutCountsFromTheStartOfTheCall) {
    NEED(power::far_send);
    FT_HANDLE h = open_configured(0, 1000);
    ASSERT_NE(h, nullptr);
    for (uint32_t k = 1; k <= 15; ++k) the_rig().far_send(0, {static_cast<uint8_t>(k)}, 250 * k);
    // The read asks for 100 bytes and only 15 are planned, so nothing but the time-out can end it.
    // Counting from the start of the call, it ends after 1000 ms with the three or four bytes that
    // have come by then.
    const read_result r = timed_read(h, 100);
    EXPECT_EQ(st(r.status), st(FT_OK));
    EXPECT_GE(r.data.size(), 1u);
    EXPECT_LT(r.data.size(), 15u) << "the time-out started again with each byte";
    EXPECT_GE(r.elapsed_ms, 1000u);
}

TEST_F(Contract, AReadTimeOutOfZeroWaitsWithoutLimit) {
    NEED(power::far_send);
    FT_HANDLE h = open_configured(0, 0);
    ASSERT_NE(h, nullptr);
    // The result is not used: the checks below hold for either way of meeting the clause, and the
    // call only gets the rig's note into the table.
    design_note();
    const bytes sent = {0x5A, 0x00, 0xA5};
    the_rig().far_send(0, sent, 600);
    const read_result r = timed_read(h, 3);
    EXPECT_EQ(st(r.status), st(FT_OK));
    EXPECT_EQ(hex(r.data), hex(sent));
    // The bytes are due 600 ms after far_send, but timed_read starts its clock a little later and
    // can measure slightly less. The lower bound of 500 leaves room for that.
    EXPECT_GE(r.elapsed_ms, 500u) << "a time-out of 0 returned before the bytes came";
}

TEST_F(Contract, AReadOrWriteOfNothingReturnsAtOnce) {
    // Both time-outs are 0, which means no limit. A backend that starts waiting for a request of
    // no bytes would hang here and not merely be slow.
    FT_HANDLE h = open_configured(0, 0, 0);
    ASSERT_NE(h, nullptr);
    uint8_t byte = 0;
    uint32_t n = 77;
    const uint64_t start = now_us();
    EXPECT_EQ(st(FT_Read(h, &byte, 0, &n)), st(FT_OK));
    EXPECT_EQ(n, 0u);
    n = 77;
    EXPECT_EQ(st(FT_Write(h, &byte, 0, &n)), st(FT_OK));
    EXPECT_EQ(n, 0u);
    EXPECT_LT(ms_since(start), AT_ONCE_MS) << "a time-out of 0 waits without limit";
}

TEST_F(Contract, EveryByteValuePassesUnchangedBothWays) {
    NEED(power::far_send);
    NEED(power::far_receive);
    FT_HANDLE h = open_configured(0, 2000);
    ASSERT_NE(h, nullptr);
    bytes all(256);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);

    the_rig().far_send(0, all, 0);
    const read_result r = timed_read(h, 256);
    EXPECT_EQ(st(r.status), st(FT_OK));
    EXPECT_EQ(hex(r.data), hex(all));

    // Sent back in falling order, FF down to 00, so that bytes echoed or left over from the first
    // half cannot pass for the ones written here.
    bytes reversed(all.rbegin(), all.rend());
    uint32_t written = 0;
    EXPECT_EQ(st(FT_Write(h, reversed.data(), 256, &written)), st(FT_OK));
    EXPECT_EQ(written, 256u);
    EXPECT_EQ(hex(the_rig().far_received(0, 256)), hex(reversed));
}

TEST_F(Contract, AWriteTheFarSideDoesNotTakeEndsAtTheWriteTimeOut) {
    NEED(power::hold_writes);
    FT_HANDLE h = open_configured(0, READ_MS, 200);
    ASSERT_NE(h, nullptr);
    the_rig().hold_writes(0);
    // 4 << 20 is 4194304 bytes, meant to be far more than the buffers on the way can hold. The
    // first part is accepted, so `written` is above 0, and the rest has to wait until the
    // time-out.
    const bytes big(4 << 20, 0x77);
    uint32_t written = 0;
    const uint64_t start = now_us();
    // Running out of time is a success for a write, just as for a read. The short count is the
    // only sign that bytes were left over, so a caller has to compare it with the length.
    EXPECT_EQ(st(FT_Write(h, big.data(), static_cast<uint32_t>(big.size()), &written)), st(FT_OK));
    const uint64_t elapsed = ms_since(start);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
    EXPECT_GE(elapsed, 200u);
    EXPECT_LT(elapsed, AT_ONCE_MS) << "the write waited on past its time-out";
}

// ---- queue and purge ------------------------------------------------------------

TEST_F(Contract, QueueStatusCountsWhatAReadTakesAtOnce) {
    FT_HANDLE h = open_configured(0);
    ASSERT_NE(h, nullptr);
    uint32_t queued = 77;
    EXPECT_EQ(st(FT_GetQueueStatus(h, &queued)), st(FT_OK));
    EXPECT_EQ(queued, 0u);
    const bytes sent = the_rig().far_answer(0, h);
    ASSERT_FALSE(sent.empty()) << "the far side sent nothing";
    EXPECT_EQ(wait_readable(h, static_cast<uint32_t>(sent.size())), sent.size());
    const read_result first = timed_read(h, 1);
    EXPECT_EQ(st(first.status), st(FT_OK));
    EXPECT_EQ(hex(first.data), hex(bytes(sent.begin(), sent.begin() + 1)));
    EXPECT_EQ(st(FT_GetQueueStatus(h, &queued)), st(FT_OK));
    // The queue must go down by exactly what was read: of 5 bytes, 4 are left after a read of 1.
    // This fails for a backend that counts bytes received in total.
    EXPECT_EQ(queued, sent.size() - 1);
}

// The parameter is the purge mask. Both masks contain the receive bit, so the same checks apply to
// each.
class PurgeMask : public Contract, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PurgeMask, DropsWhatHasArrivedAndNotWhatComesLater) {
    // The short read time-out matters because one read below is meant to find nothing and has to
    // wait it out.
    FT_HANDLE h = open_configured(0, 200);
    ASSERT_NE(h, nullptr);
    design_note();
    const bytes early = the_rig().far_answer(0, h);
    ASSERT_FALSE(early.empty()) << "the far side sent nothing";
    // A purge drops only what has already arrived. Without this wait a byte still on its way would
    // come in after the purge and be read as if it had survived.
    ASSERT_EQ(wait_readable(h, static_cast<uint32_t>(early.size())), early.size());
    EXPECT_EQ(st(FT_Purge(h, GetParam())), st(FT_OK));
    uint32_t queued = 77;
    EXPECT_EQ(st(FT_GetQueueStatus(h, &queued)), st(FT_OK));
    EXPECT_EQ(queued, 0u);
    // The queue count alone could be reset while the bytes stay in a buffer, so a real read has to
    // come back empty as well.
    EXPECT_TRUE(timed_read(h, 1).data.empty()) << "a purged byte was read";

    const bytes later = the_rig().far_answer(0, h);
    ASSERT_FALSE(later.empty()) << "the far side sent nothing";

    ASSERT_FALSE(later.empty()) << "the far side sent nothing";
    const read_result r = timed_read(h, static_cast<uint32_t>(later.size()));
    EXPECT_EQ(st(r.status), st(FT_OK));
    EXPECT_EQ(hex(r.data), hex(later));
}

// The names end up in the test names, as in "/Receive" and "/Both". The first argument gives the
// suite name its "Contract/" prefix, and table_printer cuts off exactly that, so the two must
// change together.
INSTANTIATE_TEST_SUITE_P(Contract, PurgeMask, ::testing::Values(FT_PURGE_RX, FT_PURGE_RX | FT_PURGE_TX),
                         [](const auto& info) { return info.param == FT_PURGE_RX ? "Receive" : "Both"; });

TEST_F(Contract, ATransmitPurgeLeavesTheReceivedBytes) {
    FT_HANDLE h = open_configured(0);
    ASSERT_NE(h, nullptr);
    design_note();
    const bytes sent = the_rig().far_answer(0, h);
    ASSERT_FALSE(sent.empty()) << "the far side sent nothing";
    ASSERT_EQ(wait_readable(h, static_cast<uint32_t>(sent.size())), sent.size());
    EXPECT_EQ(st(FT_Purge(h, FT_PURGE_TX)), st(FT_OK));
    uint32_t queued = 0;
    EXPECT_EQ(st(FT_GetQueueStatus(h, &queued)), st(FT_OK));
    EXPECT_EQ(queued, sent.size());
    // The count could be right with the contents damaged, so the bytes themselves are read and
    // compared too.
    EXPECT_EQ(hex(timed_read(h, static_cast<uint32_t>(sent.size())).data), hex(sent));
}

// ---- modem lines -----------------------------------------------------------------

TEST_F(Contract, RtsIsReleasedAfterEveryOpen) {
    NEED(power::see_rts);
    FT_HANDLE h = open_adapter(0);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(the_rig().rts_asserted(0, h)) << "after the first open";
    // These steps are fatal because the second half depends on them: unless RTS was really
    // asserted before the close, finding it released after the next open would prove nothing.
    ASSERT_EQ(st(FT_SetRts(h)), st(FT_OK));
    ASSERT_TRUE(the_rig().rts_asserted(0, h));
    ASSERT_EQ(st(close_adapter(h)), st(FT_OK));
    h = open_adapter(0);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(the_rig().rts_asserted(0, h)) << "after an open that followed an asserted RTS";
}

TEST_F(Contract, SetRtsAssertsAndClrRtsReleases) {
    NEED(power::see_rts);
    FT_HANDLE h = open_configured(0);
    ASSERT_NE(h, nullptr);
    // The second round asserts RTS again after a release, which shows that neither call works just
    // once.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(st(FT_SetRts(h)), st(FT_OK));
        EXPECT_TRUE(the_rig().rts_asserted(0, h)) << "round " << round;
        EXPECT_EQ(st(FT_ClrRts(h)), st(FT_OK));
        EXPECT_FALSE(the_rig().rts_asserted(0, h)) << "round " << round;
    }
}

// ---- device information ------------------------------------------------------------

TEST_F(Contract, DeviceInfoNamesTheOpenedAdapter) {
    for (size_t i = 0; i < adapters.size(); ++i) {
        FT_HANDLE h = open_adapter(i);
        ASSERT_NE(h, nullptr);
        // Marker values that no adapter is expected to report, so an output still holding one
        // afterwards was not written.
        uint32_t type = 0xDEADBEEF, id = 0xDEADBEEF;
        char serial[FT_SERIAL_NUMBER_SIZE + 8];
        char description[FT_DESCRIPTION_SIZE + 8];
        std::memset(serial, '#', sizeof serial);
        std::memset(description, '#', sizeof description);
        ASSERT_EQ(st(FT_GetDeviceInfo(h, &type, &id, serial, description, nullptr)), st(FT_OK));
        EXPECT_NE(type, 0xDEADBEEFu);
        EXPECT_NE(id, 0xDEADBEEFu);
        EXPECT_EQ(text_in(serial, FT_SERIAL_NUMBER_SIZE), cut(adapters[i].serial, FT_SERIAL_NUMBER_SIZE));
        EXPECT_EQ(text_in(description, FT_DESCRIPTION_SIZE), cut(adapters[i].description, FT_DESCRIPTION_SIZE));
        for (size_t k = FT_SERIAL_NUMBER_SIZE; k < sizeof serial; ++k) EXPECT_EQ(serial[k], '#') << k;
        for (size_t k = FT_DESCRIPTION_SIZE; k < sizeof description; ++k) EXPECT_EQ(description[k], '#') << k;
        EXPECT_EQ(st(close_adapter(h)), st(FT_OK));
    }
}

// ---- handles -----------------------------------------------------------------------

// Every call that takes a handle, with outputs that are valid; each returns
// what the backend answered.
struct handle_call {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    // Whatever a call needs besides the handle it creates itself.
    FT_STATUS (*call)(FT_HANDLE);
};

// The refusal and unplug clauses walk this table, so a driver call that takes a handle is covered
// by them only once it has an entry. FT_Close is kept out because it ends the handle; those
// clauses try it separately, after the others.
const handle_call EVERY_HANDLE_CALL[] = {
    {"FT_GetDriverVersion",
     [](FT_HANDLE h) {
         uint32_t v = 0;
         return FT_GetDriverVersion(h, &v);
     }},
    {"FT_SetBitMode", [](FT_HANDLE h) { return FT_SetBitMode(h, 0, 0); }},
    {"FT_ResetDevice", [](FT_HANDLE h) { return FT_ResetDevice(h); }},
    {"FT_ResetPort", [](FT_HANDLE h) { return FT_ResetPort(h); }},
    {"FT_Purge", [](FT_HANDLE h) { return FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX); }},
    {"FT_SetBaudRate", [](FT_HANDLE h) { return FT_SetBaudRate(h, 250000); }},
    {"FT_SetTimeouts", [](FT_HANDLE h) { return FT_SetTimeouts(h, READ_MS, WRITE_MS); }},
    {"FT_SetDataCharacteristics", [](FT_HANDLE h) { return FT_SetDataCharacteristics(h, 8, 0, 0); }},
    {"FT_SetFlowControl", [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0); }},
    {"FT_SetLatencyTimer", [](FT_HANDLE h) { return FT_SetLatencyTimer(h, 2); }},
    {"FT_GetLatencyTimer",
     [](FT_HANDLE h) {
         uint8_t ms = 0;
         return FT_GetLatencyTimer(h, &ms);
     }},
    {"FT_GetDeviceInfo",
     [](FT_HANDLE h) {
         uint32_t type = 0, id = 0;
         char serial[FT_SERIAL_NUMBER_SIZE], description[FT_DESCRIPTION_SIZE];
         return FT_GetDeviceInfo(h, &type, &id, serial, description, nullptr);
     }},
    {"FT_GetQueueStatus",
     [](FT_HANDLE h) {
         uint32_t n = 0;
         return FT_GetQueueStatus(h, &n);
     }},
    {"FT_Read",
     [](FT_HANDLE h) {
         uint8_t b[4];
         uint32_t n = 0;
         return FT_Read(h, b, sizeof b, &n);
     }},
    {"FT_Write",
     [](FT_HANDLE h) {
         const uint8_t b[1] = {0x41};
         uint32_t n = 0;
         return FT_Write(h, b, 1, &n);
     }},
    {"FT_SetRts", [](FT_HANDLE h) { return FT_SetRts(h); }},
    {"FT_ClrRts", [](FT_HANDLE h) { return FT_ClrRts(h); }},
};

void expect_refused_everywhere(FT_HANDLE h, const char* what) {
    for (const handle_call& c : EVERY_HANDLE_CALL) {
        const uint64_t start = now_us();
        // The calls pass valid arguments apart from the handle, so FT_INVALID_HANDLE cannot be
        // hidden behind a complaint about another parameter. The loop goes on after a failure, and
        // one run names every call that gets it wrong.
        EXPECT_EQ(st(c.call(h)), st(FT_INVALID_HANDLE)) << c.name << " with " << what;
        EXPECT_LT(ms_since(start), AT_ONCE_MS) << c.name << " with " << what << " waited";
    }
    EXPECT_EQ(st(FT_Close(h)), st(FT_INVALID_HANDLE)) << "FT_Close with " << what;
}

TEST_F(Contract, NullAndAllOnesHandlesAreRefusedByEveryCall) {
    // An open adapter must not be mistaken for them (a call on it would wait
    // its time-out).
    ASSERT_NE(open_configured(0, LONG_WAIT_MS), nullptr);
    expect_refused_everywhere(nullptr, "a null handle");
    expect_refused_everywhere(ALL_ONES, "an all-ones handle");
}

TEST_F(Contract, ClosedAndNeverIssuedHandlesAreRefusedByEveryCall) {
    NEED(power::foreign_handles);
    FT_HANDLE closed = open_configured(0);
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(st(close_adapter(closed)), st(FT_OK));
    expect_refused_everywhere(closed, "a closed handle");
    // The address of a local variable points to readable memory that is no device. A backend must
    // recognise its handles by looking them up among those it issued; following the pointer would
    // make it read whatever lies there.
    int not_a_device = 0;
    expect_refused_everywhere(&not_a_device, "a handle never issued");
    expect_refused_everywhere(reinterpret_cast<FT_HANDLE>(uintptr_t{0x1234}), "a made-up number");
}

// ---- the adapter goes away ---------------------------------------------------------

TEST_F(Contract, EveryCallAfterAnUnplugFailsAtOnceAndCloseFreesTheHandle) {
    NEED(power::unplug);
    // Both time-outs are long, so a read or write that ignores the missing adapter and waits
    // exceeds AT_ONCE_MS and is reported by name.
    FT_HANDLE h = open_configured(0, LONG_WAIT_MS, LONG_WAIT_MS);
    ASSERT_NE(h, nullptr);
    the_rig().unplug(0, 0);
    for (const handle_call& c : EVERY_HANDLE_CALL) {
        const uint64_t start = now_us();
        const FT_STATUS s = c.call(h);
        EXPECT_TRUE(gone_status(s)) << c.name << " after the unplug answered " << st(s);
        EXPECT_LT(ms_since(start), AT_ONCE_MS) << c.name << " waited after the unplug";
    }
    // The close must succeed although the adapter has gone, since it is the only way to give the
    // handle back. The second close calls FT_Close directly, as the handle has already left the
    // fixture's list.
    EXPECT_EQ(st(close_adapter(h)), st(FT_OK));
    EXPECT_EQ(st(FT_Close(h)), st(FT_INVALID_HANDLE)) << "the handle lives on after its close";
    uint32_t count = 12345;
    EXPECT_EQ(st(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY)), st(FT_OK));
    EXPECT_EQ(count, adapters.size() - 1) << "the unplugged adapter is still listed";
}

// A read that waits when the adapter goes away ends then, with a failure,
// whether it had a time-out or none.
class UnplugDuringRead : public Contract, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(UnplugDuringRead, EndsTheReadWithAFailure) {
    NEED(power::unplug);
    FT_HANDLE h = open_configured(0, GetParam());
    ASSERT_NE(h, nullptr);
    // Arranged before the read because timed_read blocks this thread until the read is over. The
    // 300 ms let the read begin waiting first.
    the_rig().unplug(0, 300);
    const read_result r = timed_read(h, 8);
    EXPECT_TRUE(gone_status(r.status)) << "the read answered " << st(r.status);
    // The limit is 300 + 10000 = 10300 ms from the start of the read, well below the 20000 ms
    // time-out. With a time-out of 0, only the unplug can end the read at all.
    EXPECT_LT(r.elapsed_ms, 300 + AT_ONCE_MS) << "the read went on waiting after the unplug";
    EXPECT_EQ(st(close_adapter(h)), st(FT_OK));
}

INSTANTIATE_TEST_SUITE_P(Contract, UnplugDuringRead, ::testing::Values(LONG_WAIT_MS, 0u),
                         [](const auto& info) { return info.param == 0 ? "WithoutTimeOut" : "WithTimeOut"; });

// ---- the table ----------------------------------------------------------------------

// Collects each clause's outcome and prints the table when the run ends;
// with --contract-table=FILE it is written to that file as well.
class table_printer : public ::testing::EmptyTestEventListener {
public:
    explicit table_printer(std::string path) : path_(std::move(path)) {}

    void OnTestEnd(const ::testing::TestInfo& info) override {
        const ::testing::TestResult& result = *info.result();
        std::string clause = info.name();
        // Plain tests are in suite "Contract" and keep their bare name. A parameterised suite is
        // called, say, "Contract/PurgeMask"; dropping the 9 characters of "Contract/" gives
        // "PurgeMask.DropsWhatHasArrivedAndNotWhatComesLater/Both". A suite name shorter than that
        // prefix would make substr throw.
        if (std::strcmp(info.test_suite_name(), "Contract") != 0) {
            clause = std::string(info.test_suite_name()).substr(std::strlen("Contract/")) + "." + clause;
        }
        std::string outcome;
        // Failure is asked first, so a clause that recorded a design note and then failed is
        // listed as FAILED and not as a permitted difference.
        if (result.Failed()) {
            outcome = "FAILED";
        } else if (result.Skipped()) {
            outcome = "cannot be shown here";
            for (int i = 0; i < result.total_part_count(); ++i) {
                const std::string message = result.GetTestPartResult(i).message();
                // The same words that NEED puts before the reason. If they drift apart the row
                // loses its reason, though it still says that the clause was skipped.
                const std::string prefix = "cannot be shown here: ";
                if (message.compare(0, prefix.size(), prefix) == 0)
                    outcome += " (" + message.substr(prefix.size()) + ")";
            }
        } else {
            // Stands unless design_note left a property. A difference therefore shows in the table
            // only if the test itself called design_note; a rig that declares one for another
            // clause changes nothing here.
            outcome = "held";
            for (int i = 0; i < result.test_property_count(); ++i) {
                const ::testing::TestProperty& p = result.GetTestProperty(i);
                if (std::strcmp(p.key(), "differs_by_design") == 0) {
                    outcome = std::string("differs by design (") + p.value() + ")";
                }
            }
        }
        rows_.emplace_back(clause, outcome);
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        std::ostringstream text;
        text << "Driver contract on " << the_rig().name() << ":\n";
        size_t width = 0;
        // The longest name sets the column. With a width of 40, a name of 30 characters is
        // followed by 12 blanks and the longest by 2, so the subtraction below cannot go under
        // zero.
        for (const auto& row : rows_) width = std::max(width, row.first.size());
        for (const auto& row : rows_) {
            text << "  " << row.first << std::string(width - row.first.size() + 2, ' ') << row.second << "\n";
        }
        std::fputs(text.str().c_str(), stdout);
        if (!path_.empty()) {
            std::ofstream file(path_);
            file << text.str();
        }
    }

private:
    std::string path_;
    // Clause and outcome, in the order in which the tests ended.
    std::vector<std::pair<std::string, std::string>> rows_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string table_path;
    const std::string option = "--contract-table=";
    // InitGoogleTest has already taken its own flags out of argv, so this looks at what remains.
    // Other arguments are passed over, and if the option is given twice the last one counts.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], option.c_str(), option.size()) == 0) table_path = argv[i] + option.size();
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new table_printer(table_path));
    // The listener list owns the printer once it is appended, so it is not deleted here. The
    // result is nonzero when a test failed; skipped clauses do not count as failures.
    return RUN_ALL_TESTS();
}
