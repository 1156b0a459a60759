// What the Linux backend leaves on a port: the modem lines after open and
// after close, and the settings it changed, put back at close.
//
// A pseudo-terminal has no modem lines and no serial flags: TIOCMGET cannot
// show RTS there, and TIOCGSERIAL fails. Where a test needs them, it puts a
// port emulation of its own in the backend's ioctl seam: it records every
// ioctl the backend makes, plays DTR, RTS, the low-latency flag, the output
// queue and the transmitter state, and hands everything else to the pty. It
// starts each port the way the tty layer leaves a port it opens with a
// non-zero baud rate: DTR and RTS raised. What it shows is what the backend
// asks of the kernel; that a real ftdi_sio port then drives its pins so is
// for a test on real hardware or in a machine emulator to show.
//
// This file reads line settings through termios2, whose kernel header
// clashes with the C library's <termios.h>: it includes no other.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/driver_linux_internal.h"
#include "platform/ftdi_driver.h"
#include "tests/platform/fake_ftdi_tree.h"

namespace {

// ---- the port emulation in the ioctl seam ------------------------------------

struct emulated_port {
    int lines = 0;
    int serial_flags = 0;
    int output_queue_polls = 0;  // TIOCOUTQ answers non-zero this many times
    bool output_never_drains = false;
};

struct emulation {
    std::mutex mutex;
    std::map<int, emulated_port> ports;  // by file descriptor
    std::vector<std::string> calls;
    bool serial_flags = true;    // plays TIOCGSERIAL/TIOCSSERIAL
    int refuse_line_change = 0;  // TIOCMBIC/TIOCMBIS fail with this errno
    emulated_port next;          // how the next opened port starts
};

emulation& emu() {
    static emulation instance;
    return instance;
}

std::string line_names(int bits) {
    std::string text;
    if (bits & TIOCM_DTR) text += " DTR";
    if (bits & TIOCM_RTS) text += " RTS";
    return text;
}

int emulated_ioctl(int fd, unsigned long request, void* arg) {
    emulation& e = emu();
    std::unique_lock<std::mutex> lock(e.mutex);
    emulated_port& port = e.ports[fd];
    switch (request) {
        case TIOCEXCL:
            // Just opened: the tty layer has raised DTR and RTS.
            port = e.next;
            port.lines = TIOCM_DTR | TIOCM_RTS;
            e.calls.push_back("TIOCEXCL");
            break;
        case TIOCMBIS:
        case TIOCMBIC: {
            const int bits = *static_cast<int*>(arg);
            e.calls.push_back(std::string(request == TIOCMBIS ? "TIOCMBIS" : "TIOCMBIC") + line_names(bits));
            if (e.refuse_line_change != 0) {
                errno = e.refuse_line_change;
                return -1;
            }
            port.lines = request == TIOCMBIS ? (port.lines | bits) : (port.lines & ~bits);
            return 0;
        }
        case TIOCMGET: *static_cast<int*>(arg) = port.lines; return 0;
        case TIOCGSERIAL:
        case TIOCSSERIAL: {
            if (!e.serial_flags) break;
            auto* ss = static_cast<serial_struct*>(arg);
            if (request == TIOCGSERIAL) {
                *ss = serial_struct{};
                ss->flags = port.serial_flags;
                e.calls.push_back("TIOCGSERIAL");
            } else {
                port.serial_flags = ss->flags;
                e.calls.push_back(std::string("TIOCSSERIAL") + ((ss->flags & ASYNC_LOW_LATENCY) ? " low_latency" : ""));
            }
            return 0;
        }
        case TIOCOUTQ:
            e.calls.push_back("TIOCOUTQ");
            if (port.output_never_drains || port.output_queue_polls > 0) {
                if (port.output_queue_polls > 0) --port.output_queue_polls;
                *static_cast<int*>(arg) = 17;
            } else {
                *static_cast<int*>(arg) = 0;
            }
            return 0;
        case TIOCSERGETLSR:
            e.calls.push_back("TIOCSERGETLSR");
            *static_cast<unsigned*>(arg) = TIOCSER_TEMT;
            return 0;
        case TCGETS2: e.calls.push_back("TCGETS2"); break;
        case TCSETS2: {
            e.calls.push_back("TCSETS2");
            // ftdi_sio raises DTR and RTS when the rate changes from 0.
            termios2 now{};
            const bool from_zero = ::ioctl(fd, TCGETS2, &now) == 0 && (now.c_cflag & CBAUD) == B0;
            const bool to_rate = (static_cast<const termios2*>(arg)->c_cflag & CBAUD) != B0;
            if (from_zero && to_rate) port.lines |= TIOCM_DTR | TIOCM_RTS;
            break;
        }
        case TIOCNXCL: e.calls.push_back("TIOCNXCL"); break;
        default: break;
    }
    lock.unlock();
    return ::ioctl(fd, request, arg);
}

// Puts the emulation into the seam for one test.
class EmulatedPort : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(emu().mutex);
            emu().ports.clear();
            emu().calls.clear();
            emu().serial_flags = true;
            emu().refuse_line_change = 0;
            emu().next = emulated_port{};
        }
        linux_ftdi::set_port_ioctl(emulated_ioctl);
    }
    void TearDown() override { linux_ftdi::set_port_ioctl(nullptr); }

    // Opens port 0; remembers its descriptor's emulated state.
    FT_HANDLE open_port() {
        FT_HANDLE h = nullptr;
        EXPECT_EQ(FT_Open(0, &h), FT_OK);
        std::lock_guard<std::mutex> lock(emu().mutex);
        for (const auto& [fd, port] : emu().ports) {
            (void)port;
            fd_ = fd;  // the descriptor of the last port the backend opened
        }
        return h;
    }

    int lines() {
        std::lock_guard<std::mutex> lock(emu().mutex);
        return emu().ports[fd_].lines;
    }
    int serial_flags() {
        std::lock_guard<std::mutex> lock(emu().mutex);
        return emu().ports[fd_].serial_flags;
    }
    std::vector<std::string> calls_since(size_t first) {
        std::lock_guard<std::mutex> lock(emu().mutex);
        return std::vector<std::string>(emu().calls.begin() + static_cast<long>(first), emu().calls.end());
    }
    size_t call_count() {
        std::lock_guard<std::mutex> lock(emu().mutex);
        return emu().calls.size();
    }

    fake_ftdi_tree tree;
    int fd_ = -1;
};

// ---- modem lines --------------------------------------------------------------

// The lines go down before anything else is done to the port: the pulse
// the unit sees is as short as the tty allows.
TEST_F(EmulatedPort, OpenReleasesTheLinesTheTtyLayerRaised) {
    tree.add_port(fake_ftdi_tree::port_config{});
    const FT_HANDLE h = open_port();
    EXPECT_EQ(calls_since(0),
              (std::vector<std::string>{"TIOCEXCL", "TIOCMBIC DTR RTS", "TCGETS2", "TCGETS2", "TCSETS2"}));
    EXPECT_EQ(lines(), 0) << "DTR and RTS released";
    ASSERT_EQ(FT_SetBaudRate(h, 250000), FT_OK);
    EXPECT_EQ(lines(), 0);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

// A port someone left at baud rate 0 gets a rate in raw mode, and ftdi_sio
// raises DTR and RTS on that change: they are released once more.
TEST_F(EmulatedPort, APortLeftAtRateZeroHasItsLinesReleasedAfterRawMode) {
    const size_t port = tree.add_port(fake_ftdi_tree::port_config{});
    {
        const int fd = ::open(tree.at(port).slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios2 tio{};
        ASSERT_EQ(::ioctl(fd, TCGETS2, &tio), 0);
        tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
        ASSERT_EQ(::ioctl(fd, TCSETS2, &tio), 0);
        close(fd);
    }
    const FT_HANDLE h = open_port();
    EXPECT_EQ(calls_since(0), (std::vector<std::string>{"TIOCEXCL", "TIOCMBIC DTR RTS", "TCGETS2", "TCGETS2", "TCSETS2",
                                                        "TIOCMBIC DTR RTS"}));
    EXPECT_EQ(lines(), 0);
    ASSERT_EQ(FT_SetBaudRate(h, 250000), FT_OK);
    EXPECT_EQ(lines(), 0);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

// The RTS reset of the unit: RTS asserted, released again; DTR is never
// raised, and a close in the middle of a reset lets the unit go.
TEST_F(EmulatedPort, RtsFollowsTheCallsAndCloseReleasesIt) {
    tree.add_port(fake_ftdi_tree::port_config{});
    const FT_HANDLE h = open_port();
    ASSERT_EQ(FT_SetRts(h), FT_OK);
    EXPECT_EQ(lines(), TIOCM_RTS);
    ASSERT_EQ(FT_ClrRts(h), FT_OK);
    EXPECT_EQ(lines(), 0);
    ASSERT_EQ(FT_SetRts(h), FT_OK);
    EXPECT_EQ(lines(), TIOCM_RTS);
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(lines(), 0) << "released at close";
}

TEST_F(EmulatedPort, APortThatCannotReleaseItsLinesBecauseItHasGoneIsNotOpened) {
    tree.add_port(fake_ftdi_tree::port_config{});
    emu().refuse_line_change = EIO;
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(h, nullptr);
    emu().refuse_line_change = 0;
    // Refused before anything else was changed, and free again.
    EXPECT_EQ(calls_since(0), (std::vector<std::string>{"TIOCEXCL", "TIOCMBIC DTR RTS"}));
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

// A tty without modem lines (a pseudo-terminal, some adapters) opens all the
// same; only asserting RTS then fails.
TEST_F(EmulatedPort, APortWithoutModemLinesStillOpens) {
    tree.add_port(fake_ftdi_tree::port_config{});
    emu().refuse_line_change = ENOTTY;
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    EXPECT_EQ(FT_SetRts(h), FT_OTHER_ERROR);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

// ---- what close puts back -----------------------------------------------------------

// Close waits for written bytes to leave, releases the lines, and only then
// puts the line settings back.
TEST_F(EmulatedPort, CloseDrainsReleasesAndRestoresInThatOrder) {
    tree.add_port(fake_ftdi_tree::port_config{});
    emu().next.output_queue_polls = 3;
    const FT_HANDLE h = open_port();
    const size_t before_close = call_count();
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(calls_since(before_close),
              (std::vector<std::string>{"TIOCOUTQ", "TIOCOUTQ", "TIOCOUTQ", "TIOCOUTQ", "TIOCSERGETLSR",
                                        "TIOCMBIC DTR RTS", "TCSETS2", "TIOCNXCL"}));
}

// Bytes that never leave (a stuck adapter) hold the close only for a while.
TEST_F(EmulatedPort, AQueueThatNeverDrainsDoesNotHoldTheCloseForEver) {
    tree.add_port(fake_ftdi_tree::port_config{});
    emu().next.output_never_drains = true;
    const FT_HANDLE h = open_port();
    const size_t before_close = call_count();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FT_Close(h), FT_OK);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    const std::vector<std::string> calls = calls_since(before_close);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"TIOCMBIC DTR RTS", "TCSETS2", "TIOCNXCL"}));
}

// No writable latency_timer attribute: the low-latency flag stands in, and
// close clears it again, unless it was set before.
struct FlagCase {
    const char* what;
    bool set_before;
};

class LowLatencyFlag : public EmulatedPort, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(LowLatencyFlag, IsLeftAsFound) {
    fake_ftdi_tree::port_config config;
    config.latency_attribute = false;
    tree.add_port(config);
    emu().next.serial_flags = GetParam().set_before ? ASYNC_LOW_LATENCY : 0;
    const FT_HANDLE h = open_port();
    ASSERT_EQ(FT_SetLatencyTimer(h, 2), FT_OK);
    EXPECT_EQ(serial_flags() & ASYNC_LOW_LATENCY, ASYNC_LOW_LATENCY);
    uint8_t ms = 0;
    ASSERT_EQ(FT_GetLatencyTimer(h, &ms), FT_OK);
    EXPECT_EQ(ms, 1);
    ASSERT_EQ(FT_SetLatencyTimer(h, 3), FT_OK);  // a second change
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(serial_flags() & ASYNC_LOW_LATENCY, GetParam().set_before ? ASYNC_LOW_LATENCY : 0);
}

INSTANTIATE_TEST_SUITE_P(Before, LowLatencyFlag, ::testing::Values(FlagCase{"clear", false}, FlagCase{"set", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// The udev rule sets the timer to 2 ms when the port appears, and the
// attribute then belongs to root. The backend, asked for the value it finds,
// leaves the port alone: no write (the attribute keeps its time stamp, and
// it is read-only for anybody but root), no low-latency flag in place of the
// write (which would bring the timer down to 1 ms), nothing to put back at
// close; the timer in force reads 2. Asked for another value, it changes it.
struct PresetCase {
    const char* what;
    uint8_t wanted;
    bool written;  // the attribute is written (or the flag set in its place)
};

class PresetLatencyTimer : public EmulatedPort, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(PresetLatencyTimer, IsChangedOnlyWhenItHoldsAnotherValue) {
    const size_t port = tree.add_port(fake_ftdi_tree::port_config{});
    const std::string attribute = tree.at(port).latency_path;
    fake_ftdi_tree::write_file(attribute, "2\n");
    ASSERT_EQ(chmod(attribute.c_str(), 0444), 0);
    const timespec old_stamp[2] = {{1000, 0}, {1000, 0}};  // access, modification
    ASSERT_EQ(utimensat(AT_FDCWD, attribute.c_str(), old_stamp, 0), 0);
    const bool root = geteuid() == 0;  // root writes a read-only file all the same

    const FT_HANDLE h = open_port();
    const size_t before = call_count();
    const FT_STATUS set = FT_SetLatencyTimer(h, GetParam().wanted);
    struct stat after {};
    ASSERT_EQ(stat(attribute.c_str(), &after), 0);
    const bool flag = (serial_flags() & ASYNC_LOW_LATENCY) != 0;
    bool flag_call = false;
    for (const std::string& call : calls_since(before)) flag_call |= call.rfind("TIOCSSERIAL", 0) == 0;
    uint8_t ms = 0;
    ASSERT_EQ(FT_GetLatencyTimer(h, &ms), FT_OK);
    EXPECT_EQ(FT_Close(h), FT_OK);

    EXPECT_EQ(set, FT_OK);
    if (!GetParam().written) {
        EXPECT_EQ(after.st_mtim.tv_sec, 1000);
        EXPECT_FALSE(flag);
        EXPECT_FALSE(flag_call);
        EXPECT_EQ(ms, 2);
    } else if (root) {
        EXPECT_NE(after.st_mtim.tv_sec, 1000);
        EXPECT_FALSE(flag);
        EXPECT_EQ(ms, GetParam().wanted);
    } else {
        EXPECT_TRUE(flag);  // not root: the flag stands in
        EXPECT_EQ(ms, 1);
    }
    EXPECT_EQ(fake_ftdi_tree::read_file(attribute), "2\n");  // as found, after close
}

INSTANTIATE_TEST_SUITE_P(Preset2ms, PresetLatencyTimer,
                         ::testing::Values(PresetCase{"same", 2, false}, PresetCase{"other", 5, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- on the pseudo-terminal itself --------------------------------------------------

termios2 line_of(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios2 tio{};
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, TCGETS2, &tio), 0);
    close(fd);
    return tio;
}

void set_line(const std::string& path, const termios2& tio) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, TCSETS2, &tio), 0);
    close(fd);
}

// Whatever settings another programme left on the port, it finds them again
// after a whole run of ours, its own rate (here one only termios2 can hold)
// included.
TEST(LinuxPortState, CloseRestoresTheLineSettingsFound) {
    fake_ftdi_tree tree;
    const size_t port = tree.add_port(fake_ftdi_tree::port_config{});
    const std::string path = tree.at(port).slave_path;
    termios2 found = line_of(path);
    found.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CSIZE | (CBAUD << IBSHIFT));
    found.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS7 | PARENB | HUPCL;
    found.c_ospeed = found.c_ispeed = 31250;
    found.c_lflag |= ICANON | ECHO;
    found.c_iflag |= ICRNL | IXON;
    found.c_cc[VMIN] = 5;
    set_line(path, found);
    found = line_of(path);

    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    ASSERT_EQ(FT_SetBaudRate(h, 250000), FT_OK);
    ASSERT_EQ(FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
    ASSERT_EQ(FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0), FT_OK);
    const termios2 ours = line_of(path);
    EXPECT_EQ(ours.c_ospeed, 250000u);
    EXPECT_EQ(ours.c_lflag & (ICANON | ECHO), 0u);
    ASSERT_EQ(FT_Close(h), FT_OK);

    const termios2 after = line_of(path);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(after.c_ospeed, 31250u);
    EXPECT_EQ(after.c_ispeed, 31250u);
    for (size_t i = 0; i < sizeof found.c_cc; ++i) EXPECT_EQ(after.c_cc[i], found.c_cc[i]) << i;
}

// The sysfs latency timer is a setting of the port that outlives us: the
// value found goes back at close, after any number of changes.
TEST(LinuxPortState, CloseRestoresTheLatencyTimerFound) {
    fake_ftdi_tree tree;
    const size_t port = tree.add_port(fake_ftdi_tree::port_config{});
    const std::string attribute = tree.at(port).latency_path;
    fake_ftdi_tree::write_file(attribute, "10\n");

    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    ASSERT_EQ(FT_SetLatencyTimer(h, 2), FT_OK);
    EXPECT_EQ(fake_ftdi_tree::read_file(attribute), "2\n");
    ASSERT_EQ(FT_SetLatencyTimer(h, 5), FT_OK);
    EXPECT_EQ(fake_ftdi_tree::read_file(attribute), "5\n");
    ASSERT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(fake_ftdi_tree::read_file(attribute), "10\n");

    // A port whose timer we never touched is not written at close.
    fake_ftdi_tree::write_file(attribute, "7\n");
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    fake_ftdi_tree::write_file(attribute, "9\n");  // someone else's change meanwhile
    ASSERT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(fake_ftdi_tree::read_file(attribute), "9\n");
}

}  // namespace
