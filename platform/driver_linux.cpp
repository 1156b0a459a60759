/*
 * Driver backend for adapters on Linux, over the kernel's own FTDI serial
 * driver (ftdi_sio, /dev/ttyUSB*): nothing to install beside the programme,
 * no root, no detaching of kernel drivers. An adapter is a tty; this file
 * maps every call of the driver interface (platform/ftdi_driver.h) onto what
 * a tty offers.
 *
 * What each call does here:
 *  FT_ListDevices     the ports ftdi_sio lists in sysfs, ordered by their
 *                     ttyUSB number; serial number and description are the
 *                     USB device's "serial" and "product" strings (at most
 *                     63 characters plus NUL). No ftdi_sio directory: 0.
 *  FT_Open/FT_OpenEx  opens the port's tty O_NOCTTY|O_NONBLOCK, takes
 *                     flock(LOCK_EX|LOCK_NB) and TIOCEXCL (a second open by
 *                     us or by any programme that honours the lock fails with
 *                     FT_DEVICE_NOT_OPENED), saves the line settings found,
 *                     then raw mode with CLOCAL and HUPCL, and releases DTR
 *                     and RTS, which the tty layer raised. A missing node is
 *                     FT_DEVICE_NOT_FOUND; a node we may not open is
 *                     FT_DEVICE_NOT_OPENED and a level-1 trace names the
 *                     group that owns it.
 *  FT_Close           waits (at most 500 ms) for written bytes to leave,
 *                     releases DTR and RTS, clears the low-latency flag and
 *                     writes back the latency_timer value if we changed
 *                     them, restores the line settings found at open, then
 *                     releases lock and tty; always succeeds for a handle we
 *                     gave out, also after the adapter was unplugged (then
 *                     nothing is restored).
 *  FT_GetDriverVersion  this backend's own version, 0x00010000.
 *  FT_SetBitMode      a tty is always in plain UART mode: mode 0 succeeds
 *                     without touching the port, any other mode is
 *                     FT_NOT_SUPPORTED.
 *  FT_ResetDevice     the chip cannot be reset through a tty: both of the
 *                     kernel's queues are flushed.
 *  FT_ResetPort       the USB port cannot be reset without privileges: both
 *                     queues are flushed and output stopped by flow control
 *                     is resumed.
 *  FT_Purge           tcflush of the named queues (RX TCIFLUSH, TX TCOFLUSH):
 *                     the kernel's buffers only, never the chip's (see
 *                     driver_linux_internal.h).
 *  FT_SetBaudRate     any rate through termios2/BOTHER. A rate the chip
 *                     (by its type) cannot come within 3 % of, by the
 *                     divisor ftdi_sio would give it, is FT_INVALID_BAUD_RATE
 *                     and leaves the port alone (so is 0, which on a tty
 *                     means hang-up). ftdi_sio writes back the rate asked
 *                     for, not the rate the chip gets; a read-back that
 *                     differs is its fallback to 9600: FT_INVALID_BAUD_RATE.
 *  FT_SetTimeouts     stored; FT_Read and FT_Write count them from the start
 *                     of the call on CLOCK_MONOTONIC. 0, also until set,
 *                     means no limit: the call waits until it has moved every
 *                     byte or the adapter goes away.
 *  FT_SetDataCharacteristics  7 or 8 data bits, 1 or 2 stop bits, no, odd,
 *                     even, mark or space parity (the last two through
 *                     CMSPAR); other values FT_INVALID_PARAMETER.
 *  FT_SetFlowControl  only FT_FLOW_NONE (clears RTS/CTS and XON/XOFF);
 *                     other modes FT_NOT_SUPPORTED.
 *  FT_SetLatencyTimer writes the port's sysfs latency_timer attribute (1 to
 *                     255 ms); when that is not writable (it belongs to root)
 *                     it sets ASYNC_LOW_LATENCY with TIOCSSERIAL, which
 *                     ftdi_sio honours with a 1 ms timer. Neither possible:
 *                     FT_OTHER_ERROR. Both outlive the programme in the
 *                     driver, so FT_Close puts back what it found. An
 *                     attribute that holds the value already is left alone.
 *  FT_GetLatencyTimer the value in force: 1 while the low-latency flag is
 *                     set, else the sysfs attribute; FT_OTHER_ERROR when
 *                     neither can be read.
 *  FT_GetDeviceInfo   type, id, serial (15 characters + NUL) and description
 *                     (63 + NUL) found at open; FT_DEVICE_NOT_FOUND when the
 *                     device node has gone, FT_IO_ERROR when the tty has hung
 *                     up (adapter unplugged).
 *  FT_GetQueueStatus  FIONREAD.
 *  FT_Read/FT_Write   wait with ppoll for readiness until the time-out; no
 *                     busy loop, no fixed sleeps. A time-out is FT_OK with
 *                     the bytes moved so far.
 *  FT_SetRts/FT_ClrRts  TIOCMBIS/TIOCMBIC with TIOCM_RTS; a tty without
 *                     modem lines (a pseudo-terminal) gives FT_OTHER_ERROR.
 *
 * Every ioctl on a port goes through linux_ftdi::port_ioctl, a seam where
 * tests watch what a pseudo-terminal cannot show (modem lines, serial flags).
 *
 * Handles are numbers of our own device objects, kept in a registry and never reused;
 * a handle is looked up there before anything is dereferenced, so null, all
 * ones, closed and unknown handles are refused with FT_INVALID_HANDLE.
 * An adapter that goes away (EIO, ENODEV, ENXIO, a hung-up tty) marks its
 * device gone; every later call on it fails at once with FT_IO_ERROR, and
 * FT_Close still frees it. Every call first asks the tty whether it has hung
 * up, so that calls which only store a setting notice an unplug too.
 */
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>  // tcflush, tcflow
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/driver_linux_internal.h"
#include "platform/ftdi_driver.h"
#include "platform/system_files_linux.h"
#include "status/trace.h"

namespace {

using linux_ftdi::port_info;

// What FT_SetLatencyTimer changed on a port, to be put back at close.
struct latency_changes {
    bool attribute_written = false;  // the sysfs latency_timer ...
    bool attribute_found = false;    // ... and the value it held before, if it could be read
    uint8_t attribute_value = 0;
    bool flag_set_by_us = false;  // the low-latency flag, which was clear before
};

void restore_port(int fd, const port_info& port, const linux_ftdi::saved_line& found_line,
                  const latency_changes& latency);

struct device {
    int fd = -1;
    port_info port;
    linux_ftdi::saved_line found_line;  // the line settings the port had before we opened it
    std::atomic<bool> gone{false};
    std::atomic<uint32_t> read_timeout_ms{0};
    std::atomic<uint32_t> write_timeout_ms{0};
    std::mutex latency_mutex;
    latency_changes latency;  // guarded by latency_mutex

    device(int descriptor, port_info info, const linux_ftdi::saved_line& line)
        : fd(descriptor), port(std::move(info)), found_line(line) {}
    device(const device&) = delete;
    device& operator=(const device&) = delete;
    ~device() {
        // An adapter that has gone keeps nothing worth restoring.
        if (!gone.load()) restore_port(fd, port, found_line, latency);
        linux_ftdi::port_ioctl(fd, TIOCNXCL, nullptr);
        close(fd);  // also drops the flock
    }
};

// The open devices by handle. Never destroyed, so that a handle closed by a
// static object's destructor at exit still meets a registry.
struct device_registry {
    std::mutex mutex;
    std::unordered_map<FT_HANDLE, std::shared_ptr<device>> devices;
    uintptr_t last_handle = 0;  // handles are numbered and never reused
};

device_registry& registry() {
    static device_registry* const instance = new device_registry;
    return *instance;
}

std::shared_ptr<device> find_device(FT_HANDLE handle) {
    if (handle == nullptr || reinterpret_cast<uintptr_t>(handle) == UINTPTR_MAX) return nullptr;
    device_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.devices.find(handle);
    return it == r.devices.end() ? nullptr : it->second;
}

// The device behind a handle that may be used: FT_OK, FT_INVALID_HANDLE, or
// FT_IO_ERROR when its adapter has gone.
FT_STATUS usable(FT_HANDLE handle, std::shared_ptr<device>& dev) {
    dev = find_device(handle);
    if (!dev) return FT_INVALID_HANDLE;
    if (dev->gone.load()) return FT_IO_ERROR;
    // ftdi_sio hangs the tty up when its adapter goes.
    pollfd p{dev->fd, 0, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        dev->gone.store(true);
        return FT_IO_ERROR;
    }
    return FT_OK;
}

bool means_unplugged(int err) { return err == EIO || err == ENODEV || err == ENXIO; }

// A failed system call on an open port: an unplugged adapter marks the
// device gone. Both give FT_IO_ERROR.
FT_STATUS io_failure(device& dev, int err) {
    if (means_unplugged(err)) dev.gone.store(true);
    return FT_IO_ERROR;
}

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

constexpr uint64_t NO_DEADLINE = UINT64_MAX;

enum class wait_result { ready, timed_out, hung_up, failed };

// Waits until the tty is ready for `events` or the deadline has passed.
wait_result wait_ready(int fd, short events, uint64_t deadline_ns) {
    for (;;) {
        const uint64_t now = monotonic_ns();
        if (now >= deadline_ns) return wait_result::timed_out;
        const uint64_t left = deadline_ns - now;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(left / 1000000000ull);
        ts.tv_nsec = static_cast<long>(left % 1000000000ull);
        pollfd p{fd, events, 0};
        const int r = ppoll(&p, 1, deadline_ns == NO_DEADLINE ? nullptr : &ts, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            return wait_result::failed;
        }
        if (r == 0) return wait_result::timed_out;
        if (p.revents & POLLNVAL) return wait_result::hung_up;
        // Ready: the read or write that follows tells whether a hang-up
        // came with it.
        if (p.revents & events) return wait_result::ready;
        if (p.revents & (POLLHUP | POLLERR)) return wait_result::hung_up;
    }
}

// How long FT_Close waits for written bytes to leave before it restores the
// port's settings.
constexpr uint32_t CLOSE_DRAIN_MS = 500;

// A time-out of 0 is no limit.
uint64_t deadline_after_ms(uint32_t ms) {
    return ms == 0 ? NO_DEADLINE : monotonic_ns() + static_cast<uint64_t>(ms) * 1000000ull;
}

void copy_text(char* out, size_t size, const std::string& text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Permission refused: say which group owns the port and what to do.
void trace_permission_denied(const std::string& path) {
    std::string group_name = "?";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) group_name = linux_system::group_name(st.st_gid);
    const std::string user = linux_system::user_name(geteuid());
    trace(1,
          "FT_Open: no permission to open %s; it belongs to group '%s': add user '%s' to that "
          "group (usermod -aG %s %s) and log in again",
          path.c_str(), group_name.c_str(), user.c_str(), group_name.c_str(), user.c_str());
}

// The sysfs latency timer: write and read back.
bool write_latency_attribute(const std::string& path, uint8_t ms) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    char text[8];
    const int len = std::snprintf(text, sizeof text, "%u\n", static_cast<unsigned>(ms));
    const bool written = write(fd, text, static_cast<size_t>(len)) == len;
    return (close(fd) == 0) && written;
}

bool read_latency_attribute(const std::string& path, uint8_t& ms) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[16];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(text, text + n, value);
    if (error != std::errc() || value > 255 || (*stop != '\0' && *stop != '\n')) return false;
    ms = static_cast<uint8_t>(value);
    return true;
}

// The low-latency flag through TIOCGSERIAL/TIOCSSERIAL: 1 set, 0 clear,
// -1 when the port has no such flag (errno tells why).
int low_latency_flag(int fd) {
    serial_struct ss{};
    if (linux_ftdi::port_ioctl(fd, TIOCGSERIAL, &ss) != 0) return -1;
    return (ss.flags & ASYNC_LOW_LATENCY) != 0 ? 1 : 0;
}

bool change_low_latency_flag(int fd, bool set) {
    serial_struct ss{};
    if (linux_ftdi::port_ioctl(fd, TIOCGSERIAL, &ss) != 0) return false;
    if (set) {
        ss.flags |= ASYNC_LOW_LATENCY;
    } else {
        ss.flags &= ~ASYNC_LOW_LATENCY;
    }
    return linux_ftdi::port_ioctl(fd, TIOCSSERIAL, &ss) == 0;
}

// DTR and RTS de-asserted: the state a chip has after power-on, and the one
// the RTS reset of the unit ends in.
int release_modem_lines(int fd) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    return linux_ftdi::port_ioctl(fd, TIOCMBIC, &lines) == 0 ? 0 : errno;
}

// Waits, for at most `bound_ms`, until what was written has left the
// kernel's queue and the chip's transmitter; a port that cannot tell its
// transmitter's state (a pseudo-terminal) counts as empty there. What is
// still queued then is dropped, so that none of it goes out at the line
// settings that are about to be restored.
void drain_output(int fd, uint32_t bound_ms) {
    const uint64_t deadline = deadline_after_ms(bound_ms);
    for (;;) {
        int queued = 0;
        if (linux_ftdi::port_ioctl(fd, TIOCOUTQ, &queued) != 0) return;
        unsigned lsr = 0;
        const bool transmitter_busy =
            queued == 0 && linux_ftdi::port_ioctl(fd, TIOCSERGETLSR, &lsr) == 0 && (lsr & TIOCSER_TEMT) == 0;
        if (queued == 0 && !transmitter_busy) return;
        if (monotonic_ns() >= deadline) break;
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    tcflush(fd, TCOFLUSH);
}

void restore_port(int fd, const port_info& port, const linux_ftdi::saved_line& found_line,
                  const latency_changes& latency) {
    drain_output(fd, CLOSE_DRAIN_MS);
    release_modem_lines(fd);
    if (latency.flag_set_by_us && !change_low_latency_flag(fd, false)) {
        trace(1, "FT_Close: cannot clear the low-latency flag of %s: %s", port.dev_path.c_str(), std::strerror(errno));
    }
    if (latency.attribute_written && latency.attribute_found &&
        !write_latency_attribute(port.latency_path, latency.attribute_value)) {
        trace(1, "FT_Close: cannot put %u back into %s", static_cast<unsigned>(latency.attribute_value),
              port.latency_path.c_str());
    }
    if (int err = linux_ftdi::termios2_restore(fd, found_line)) {
        trace(1, "FT_Close: cannot restore the line settings of %s: %s", port.dev_path.c_str(), std::strerror(err));
    }
}

// Opens, locks and sets up the tty of one port.
FT_STATUS open_port(const port_info& port, FT_HANDLE* handle) {
    const int fd = open(port.dev_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENODEV || err == ENXIO || err == ENOTDIR) return FT_DEVICE_NOT_FOUND;
        if (err == EACCES || err == EPERM) {
            trace_permission_denied(port.dev_path);
        } else {
            trace(1, "FT_Open: cannot open %s: %s", port.dev_path.c_str(), std::strerror(err));
        }
        return FT_DEVICE_NOT_OPENED;
    }
    linux_ftdi::saved_line found_line;
    bool line_saved = false;
    const auto refuse = [&](const char* what) {
        const int err = errno;
        trace(1, "FT_Open: %s %s: %s", what, port.dev_path.c_str(), std::strerror(err));
        if (line_saved) linux_ftdi::termios2_restore(fd, found_line);
        close(fd);
        return FT_DEVICE_NOT_OPENED;
    };
    if (!isatty(fd)) return refuse("not a tty:");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse("in use by another programme:");
    if (linux_ftdi::port_ioctl(fd, TIOCEXCL, nullptr) != 0) return refuse("cannot take exclusive use of");

    // The tty layer raised DTR and RTS in the open, as it does for every
    // open of a port whose baud rate is not 0 (O_NONBLOCK too). RTS may be
    // wired to the unit's reset: release both before anything else.
    const auto release_lines = [&]() {
        const int err = release_modem_lines(fd);
        if (err == 0) return true;
        if (means_unplugged(err)) {
            errno = err;
            return false;
        }
        trace(7, "FT_Open: %s has no modem lines (%s)", port.dev_path.c_str(), std::strerror(err));
        return true;
    };
    if (!release_lines()) return refuse("cannot release DTR and RTS of");

    // The settings the port has now, put back at close.
    if (int err = linux_ftdi::termios2_save(fd, found_line)) {
        errno = err;
        return refuse("cannot read the line settings of");
    }
    line_saved = true;

    bool was_hung_up = false;
    if (int err = linux_ftdi::termios2_set_raw(fd, &was_hung_up)) {
        errno = err;
        return refuse("cannot set raw mode on");
    }
    // A port left at baud rate 0 has just been given one: ftdi_sio raises
    // DTR and RTS on that change too.
    if (was_hung_up && !release_lines()) return refuse("cannot release DTR and RTS of");

    auto dev = std::make_shared<device>(fd, port, found_line);
    FT_HANDLE h = nullptr;
    {
        device_registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // A closed handle stays refused: a new device never gets an old number.
        h = reinterpret_cast<FT_HANDLE>(++r.last_handle);
        r.devices.emplace(h, std::move(dev));
    }
    *handle = h;
    return FT_OK;
}

FT_STATUS flush_queues(device& dev, int which) {
    if (tcflush(dev.fd, which) != 0) return io_failure(dev, errno);
    return FT_OK;
}

FT_STATUS change_rts(FT_HANDLE handle, unsigned long request) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    int bits = TIOCM_RTS;
    if (linux_ftdi::port_ioctl(dev->fd, request, &bits) != 0) {
        const int err = errno;
        if (means_unplugged(err)) return io_failure(*dev, err);
        return FT_OTHER_ERROR;  // a tty without modem lines
    }
    return FT_OK;
}

}  // namespace

namespace linux_ftdi {

namespace {
std::atomic<port_ioctl_fn> g_port_ioctl{nullptr};
}  // namespace

void set_port_ioctl(port_ioctl_fn fn) { g_port_ioctl.store(fn); }

int port_ioctl(int fd, unsigned long request, void* arg) {
    const port_ioctl_fn fn = g_port_ioctl.load();
    return fn != nullptr ? fn(fd, request, arg) : ::ioctl(fd, request, arg);
}

}  // namespace linux_ftdi

extern "C" {

FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (arg1 == nullptr) return FT_INVALID_PARAMETER;
        *static_cast<uint32_t*>(arg1) = 0;
        std::vector<port_info> ports;
        if (!linux_ftdi::scan_ports(ports)) return FT_IO_ERROR;
        *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(ports.size());
        return FT_OK;
    }
    if (flags & FT_LIST_BY_INDEX) {
        if (arg2 == nullptr) return FT_INVALID_PARAMETER;
        char* out = static_cast<char*>(arg2);
        out[0] = '\0';
        const uint32_t what = flags & ~FT_LIST_BY_INDEX;
        if (what != FT_OPEN_BY_SERIAL_NUMBER && what != FT_OPEN_BY_DESCRIPTION) return FT_INVALID_PARAMETER;
        std::vector<port_info> ports;
        if (!linux_ftdi::scan_ports(ports)) return FT_IO_ERROR;
        const uintptr_t index = reinterpret_cast<uintptr_t>(arg1);
        if (index >= ports.size()) return FT_DEVICE_NOT_FOUND;
        const port_info& port = ports[index];
        copy_text(out, FT_LIST_BUFFER_SIZE, what == FT_OPEN_BY_SERIAL_NUMBER ? port.serial : port.description);
        return FT_OK;
    }
    return FT_INVALID_PARAMETER;
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    std::vector<port_info> ports;
    if (!linux_ftdi::scan_ports(ports)) return FT_IO_ERROR;
    if (index < 0 || static_cast<size_t>(index) >= ports.size()) return FT_DEVICE_NOT_FOUND;
    return open_port(ports[static_cast<size_t>(index)], handle);
}

FT_STATUS FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (arg == nullptr) return FT_INVALID_PARAMETER;
    if (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION) return FT_INVALID_PARAMETER;
    const char* text = static_cast<const char*>(arg);
    std::vector<port_info> ports;
    if (!linux_ftdi::scan_ports(ports)) return FT_IO_ERROR;
    for (const port_info& port : ports) {
        const std::string& value = (flags == FT_OPEN_BY_SERIAL_NUMBER) ? port.serial : port.description;
        if (value == text) return open_port(port, handle);
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    std::shared_ptr<device> dev;
    {
        device_registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.devices.find(handle);
        if (it == r.devices.end()) return FT_INVALID_HANDLE;
        dev = std::move(it->second);
        r.devices.erase(it);
    }
    return FT_OK;  // the tty is closed when the last user lets go of `dev`
}

FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, uint32_t* version) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    if (version == nullptr) return FT_INVALID_PARAMETER;
    *version = linux_ftdi::BACKEND_VERSION;
    return FT_OK;
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    (void)mask;
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    return mode == 0 ? FT_OK : FT_NOT_SUPPORTED;
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    return flush_queues(*dev, TCIOFLUSH);
}

FT_STATUS FT_ResetPort(FT_HANDLE handle) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    if (FT_STATUS s = flush_queues(*dev, TCIOFLUSH)) return s;
    if (tcflow(dev->fd, TCOON) != 0) return io_failure(*dev, errno);
    return FT_OK;
}

FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    const bool rx = (mask & FT_PURGE_RX) != 0;
    const bool tx = (mask & FT_PURGE_TX) != 0;
    if (rx && tx) return flush_queues(*dev, TCIOFLUSH);
    if (rx) return flush_queues(*dev, TCIFLUSH);
    if (tx) return flush_queues(*dev, TCOFLUSH);
    return FT_OK;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    if (baud == 0) return FT_INVALID_BAUD_RATE;
    // Judged before the port is touched, so a refused rate leaves the rate
    // in force as it was.
    const uint32_t chip_rate = linux_ftdi::chip_baud_rate(dev->port.type, baud);
    if (!linux_ftdi::baud_rate_close_enough(baud, chip_rate)) {
        trace(1, "FT_SetBaudRate(%u): a chip of type %u would run at %u baud", baud, dev->port.type, chip_rate);
        return FT_INVALID_BAUD_RATE;
    }
    uint32_t read_back = 0;
    if (int err = linux_ftdi::termios2_set_baud(dev->fd, baud, &read_back)) {
        if (err == EINVAL) return FT_INVALID_BAUD_RATE;
        return io_failure(*dev, err);
    }
    // ftdi_sio writes back the rate asked for; anything else is its fallback.
    if (read_back != baud) {
        trace(1, "FT_SetBaudRate(%u): the port runs at %u instead", baud, read_back);
        return FT_INVALID_BAUD_RATE;
    }
    return FT_OK;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    dev->read_timeout_ms.store(read_ms);
    dev->write_timeout_ms.store(write_ms);
    return FT_OK;
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t word_length, uint8_t stop_bits, uint8_t parity) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    // Stop bits: 0 is one stop bit, 2 is two.
    if ((word_length != 7 && word_length != 8) || (stop_bits != 0 && stop_bits != 2) || parity > FT_PARITY_SPACE) {
        return FT_INVALID_PARAMETER;
    }
    const unsigned stops = stop_bits == 2 ? 2u : 1u;
    if (int err = linux_ftdi::termios2_set_format(dev->fd, word_length, stops, parity)) {
        return io_failure(*dev, err);
    }
    return FT_OK;
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
    (void)xon;
    (void)xoff;
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    if (flow != FT_FLOW_NONE) return FT_NOT_SUPPORTED;
    if (int err = linux_ftdi::termios2_set_no_flow_control(dev->fd)) return io_failure(*dev, err);
    return FT_OK;
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    if (ms == 0) return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(dev->latency_mutex);
    latency_changes& changes = dev->latency;
    // The value the attribute held before our first change, put back at close.
    uint8_t found = 0;
    const bool found_now = !changes.attribute_written && read_latency_attribute(dev->port.latency_path, found);
    // A timer that holds the value already (the udev rule sets it when the
    // port appears) is left alone: nothing to write, nothing to put back, and
    // no low-latency flag in place of an attribute only root may write.
    if (found_now && found == ms && low_latency_flag(dev->fd) != 1) return FT_OK;
    if (write_latency_attribute(dev->port.latency_path, ms)) {
        if (!changes.attribute_written) {
            changes.attribute_written = true;
            changes.attribute_found = found_now;
            changes.attribute_value = found;
        }
        return FT_OK;
    }
    const int flag = low_latency_flag(dev->fd);
    if (flag == 1) return FT_OK;
    if (flag == 0 && change_low_latency_flag(dev->fd, true)) {
        changes.flag_set_by_us = true;
        return FT_OK;
    }
    if (means_unplugged(errno)) return io_failure(*dev, errno);
    trace(1, "FT_SetLatencyTimer(%u): %s is not writable and %s has no low-latency flag", static_cast<unsigned>(ms),
          dev->port.latency_path.c_str(), dev->port.dev_path.c_str());
    return FT_OTHER_ERROR;
}

FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* ms) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    if (ms == nullptr) return FT_INVALID_PARAMETER;
    if (low_latency_flag(dev->fd) == 1) {
        *ms = 1;
        return FT_OK;
    }
    uint8_t value = 0;
    if (!read_latency_attribute(dev->port.latency_path, value)) return FT_OTHER_ERROR;
    *ms = value;
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, uint32_t* type, uint32_t* id, char* serial16, char* description64,
                           void* reserved) {
    (void)reserved;
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    // Still there: the tty has not hung up (usable) and its device node exists.
    struct stat st {};
    if (stat(dev->port.dev_path.c_str(), &st) != 0) {
        dev->gone.store(true);
        return FT_DEVICE_NOT_FOUND;
    }
    if (type != nullptr) *type = dev->port.type;
    if (id != nullptr) *id = dev->port.id;
    if (serial16 != nullptr) copy_text(serial16, FT_SERIAL_NUMBER_SIZE, dev->port.serial);
    if (description64 != nullptr) copy_text(description64, FT_DESCRIPTION_SIZE, dev->port.description);
    return FT_OK;
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    if (rx_bytes == nullptr) return FT_INVALID_PARAMETER;
    int queued = 0;
    if (linux_ftdi::port_ioctl(dev->fd, FIONREAD, &queued) != 0) return io_failure(*dev, errno);
    *rx_bytes = queued > 0 ? static_cast<uint32_t>(queued) : 0u;
    return FT_OK;
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    if (returned == nullptr) return FT_INVALID_PARAMETER;
    *returned = 0;
    if (count == 0) return FT_OK;
    if (buffer == nullptr) return FT_INVALID_PARAMETER;

    auto* bytes = static_cast<uint8_t*>(buffer);
    const uint64_t deadline = deadline_after_ms(dev->read_timeout_ms.load());
    uint32_t got = 0;
    for (;;) {
        const ssize_t n = read(dev->fd, bytes + got, count - got);
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            *returned = got;
            if (got == count) return FT_OK;
            continue;
        }
        if (n == 0) {  // end of file on a tty: it has hung up
            dev->gone.store(true);
            return FT_IO_ERROR;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return io_failure(*dev, errno);
        switch (wait_ready(dev->fd, POLLIN, deadline)) {
            case wait_result::ready: break;
            case wait_result::timed_out: return FT_OK;
            case wait_result::hung_up: dev->gone.store(true); return FT_IO_ERROR;
            case wait_result::failed: return io_failure(*dev, errno);
        }
    }
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t count, uint32_t* written) {
    std::shared_ptr<device> dev;
    if (FT_STATUS s = usable(handle, dev)) return s;
    if (written == nullptr) return FT_INVALID_PARAMETER;
    *written = 0;
    if (count == 0) return FT_OK;
    if (buffer == nullptr) return FT_INVALID_PARAMETER;

    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const uint64_t deadline = deadline_after_ms(dev->write_timeout_ms.load());
    uint32_t sent = 0;
    for (;;) {
        const ssize_t n = write(dev->fd, bytes + sent, count - sent);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            *written = sent;
            if (sent == count) return FT_OK;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return io_failure(*dev, errno);
        switch (wait_ready(dev->fd, POLLOUT, deadline)) {
            case wait_result::ready: break;
            case wait_result::timed_out: return FT_OK;
            case wait_result::hung_up: dev->gone.store(true); return FT_IO_ERROR;
            case wait_result::failed: return io_failure(*dev, errno);
        }
    }
}

FT_STATUS FT_SetRts(FT_HANDLE handle) { return change_rts(handle, TIOCMBIS); }
FT_STATUS FT_ClrRts(FT_HANDLE handle) { return change_rts(handle, TIOCMBIC); }

}  // extern "C"
