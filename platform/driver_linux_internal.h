// Inner parts of the Linux driver backend, shared by its source files and
// by the tests that run the backend against a fake sysfs tree.
//
// The backend is split in four:
//  - driver_linux_discovery.cpp: finds the adapters bound to ftdi_sio in
//    sysfs and reads their USB string and number attributes;
//  - driver_linux_termios2.cpp:  the line settings through termios2
//    (platform/termios2_linux.h);
//  - driver_linux_baud.cpp:      the rate a chip really runs at, by its
//    divisor arithmetic;
//  - driver_linux.cpp:           the driver interface itself: handles,
//    opening, transfer, queues, modem lines and the latency timer.
//
// What a caller sees of purges and modem lines on this backend is promised
// once, in the driver contract (platform/ftdi_driver.h, "Backends: Linux").
// How the backend keeps that promise, and where else a port of ftdi_sio
// behaves otherwise than an adapter under the vendor's driver:
//
//  - Modem lines at open. For an open with a non-zero baud rate in the
//    port's settings (always, in practice: 9600 until someone sets another)
//    the tty layer raises DTR and RTS, O_NONBLOCK or not; FT_Open releases
//    both as its first act on the port. A port left at baud rate 0 gets 9600
//    in raw mode; ftdi_sio raises DTR and RTS on a change from 0, so FT_Open
//    then releases them once more.
//  - Modem lines at close. The tty layer drops DTR and RTS at the last close
//    only when HUPCL is set: FT_Close releases both itself, and HUPCL stays
//    set while the port is ours.
//  - Settings outlive the programme. ftdi_sio keeps the termios of a port
//    from one open to the next, and the latency timer and the low-latency
//    flag until the adapter is unplugged. FT_Close restores the line
//    settings found at open (through termios2, rate included) and puts back
//    the latency_timer value or clears the low-latency flag if FT_SetLatencyTimer
//    changed them.
//  - Purge is tcflush: the tty's receive buffer and ftdi_sio's transmit
//    FIFO; only the reset that ftdi_sio sends at each open empties the
//    chip's own FIFOs. FT_ResetDevice cannot reset the chip through a tty;
//    it is the same purge.
//  - Baud rate. ftdi_sio programs the divisor nearest the rate asked for and
//    writes the asked rate back into the termios, or 9600 when the rate is
//    beyond the chip (never the rate the divisor gives). FT_SetBaudRate
//    therefore judges the rate by the chip's divisor arithmetic for the
//    chip type found (chip_baud_rate) before it sets it, and takes a
//    read-back that differs as the fallback.
//  - Serial numbers of multi-port chips. The USB device of an FT2232 or
//    FT4232 has one serial number for all its ports; the backend appends the
//    interface letter, as the vendor's driver does, so that a serial number
//    or a description selects one port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ftdi_chip.h"

// Where the backend looks for sysfs and for the device nodes. The programme
// uses "/sys" and "/dev" (the default); tests point both into a temp dir.
// A null argument restores that root's default.
void ftdi_linux_set_roots(const char* sysfs_root, const char* dev_root);

namespace linux_ftdi {

// The version FT_GetDriverVersion reports for this backend.
constexpr uint32_t BACKEND_VERSION = 0x00010000u;

// Chip types: the one table in ftdi_chip.h.
namespace chip = ::ftdi_chip;

// One serial port of ftdi_sio, as found in sysfs.
struct port_info {
    std::string name;          // "ttyUSB0"
    unsigned number = 0;       // 0 for ttyUSB0
    std::string dev_path;      // device node: <dev root>/ttyUSB0
    std::string latency_path;  // sysfs latency_timer attribute of the port
    // The USB place: the sysfs name of the USB device ("1-3.2"), or of the
    // port's interface on a chip with several ports ("1-3.2:1.1").
    std::string location;
    // USB string attributes "serial" and "product" ("" if none). On a chip
    // with several ports (FT2232, FT4232, ...) every port is an interface of
    // one USB device with one serial number; each gets the letter of its
    // interface appended, as the vendor's driver names them: serial
    // "FT123456" becomes "FT123456A", "FT123456B", ..., and description
    // "Dual RS232" becomes "Dual RS232 A", "Dual RS232 B", ... So a serial
    // number or a description always selects one port.
    std::string serial;
    std::string description;
    uint32_t id = 0;                // idVendor << 16 | idProduct
    uint32_t type = chip::UNKNOWN;  // chip type from bcdDevice
};

// The ports bound to ftdi_sio, ordered by their ttyUSB number. A missing
// driver directory (no adapter ever plugged in, module not loaded) is an
// empty list. Returns false only when the directory exists but cannot be read.
bool scan_ports(std::vector<port_info>& ports);

// A serial port that ftdi_sio does not drive, as found in sysfs.
struct other_port_info {
    std::string name;      // "ttyUSB0", "ttyACM0"
    std::string dev_path;  // <dev root>/ttyUSB0
    std::string driver;    // name of the driver bound to its device; "" when none
    uint32_t id = 0;       // idVendor << 16 | idProduct of its USB device; 0 when unknown
};

// The ports <sysfs>/class/tty lists as ttyUSB<n> or ttyACM<n> whose device
// is bound to another driver than ftdi_sio (ch341-uart, cp210x, pl2303,
// cdc_acm, ...) or to none, ttyACM before ttyUSB, each by number. The driver is the last part of
// the target of the device's "driver" link; the USB ids those of the
// nearest directory above the device that has them.
std::vector<other_port_info> scan_other_serial_ports();

// Chip type from the USB release number (bcdDevice), as ftdi_sio tells the
// chips apart. 0x0200 is an AM chip, or a BM chip whose EEPROM has no serial
// number (a fault of the BM chips: they then report 0x0200); ftdi_sio takes
// it for a BM when there is no serial number and the latency timer answers,
// and only then gives the port a latency_timer attribute. UNKNOWN for a
// release number ftdi_sio does not know (it binds no such device).
uint32_t chip_type_from_bcd(uint32_t bcd_device, bool has_serial_number, bool has_latency_timer);

// Letter of a port's USB interface on a chip with several ports: 'A' for
// interface 0, 'B' for 1, ...; 0 when the device has a single interface or
// the number is beyond 'Z'.
char interface_letter(unsigned interface_number, unsigned interfaces);

// The rate a chip of the given type runs at when ftdi_sio is asked for
// `baud`, by the chip's own divisor arithmetic (driver_linux_baud.cpp).
// ftdi_sio writes back the rate asked for, or 9600 where it falls back, not
// this rate. 0 when the chip cannot be given a divisor for it (a whole part
// beyond 14 bits, or a divisor between 1 and 2 other than 1 and 1.5). For
// an unknown chip: `baud` itself, as nothing better can be said.
uint32_t chip_baud_rate(uint32_t chip_type, uint32_t baud);

// A rate more than this far from the one asked for is refused.
constexpr uint32_t BAUD_TOLERANCE_PERCENT = 3;
// Whether `actual` is within BAUD_TOLERANCE_PERCENT of `asked` (0 never is).
bool baud_rate_close_enough(uint32_t asked, uint32_t actual);

// Every ioctl the backend makes on a port's tty goes through port_ioctl.
// A test may put a function of its own in its place, to see and play the
// modem lines and the serial flags that a pseudo-terminal does not have;
// null puts the system's ioctl back.
using port_ioctl_fn = int (*)(int fd, unsigned long request, void* arg);
void set_port_ioctl(port_ioctl_fn fn);
int port_ioctl(int fd, unsigned long request, void* arg);

// A port's whole line settings as termios2 holds them, rate included.
struct alignas(8) saved_line {
    unsigned char bytes[64] = {};
};

// Line settings through termios2 (driver_linux_termios2.cpp). Each returns 0
// or the errno of the failing ioctl.
//
// The settings in force, and the same put back (FT_Open saves them, the
// close restores them).
int termios2_save(int fd, saved_line& line);
int termios2_restore(int fd, const saved_line& line);
// Raw mode: no processing of either direction, 8 data bits, CLOCAL, CREAD
// and HUPCL, reads that wait for one byte. A port at baud rate 0 (hung up)
// gets 9600; *was_hung_up then tells that the rate changed from 0, on
// which ftdi_sio raises DTR and RTS.
int termios2_set_raw(int fd, bool* was_hung_up);
//
// Sets the baud rate (any value, through BOTHER) and reads back the rate
// the termios then holds. ftdi_sio writes back the rate asked for, or 9600
// when it fell back (a rate beyond the chip's range): the read-back shows
// only that fallback, not the rate the chip's divisor gives (see
// chip_baud_rate).
int termios2_set_baud(int fd, uint32_t baud, uint32_t* read_back_baud);
// Character format: data bits 7 or 8, stop bits 1 or 2, parity 0 none,
// 1 odd, 2 even, 3 mark, 4 space. The caller has checked the values.
int termios2_set_format(int fd, unsigned data_bits, unsigned stop_bits, unsigned parity);
// No hardware or software flow control.
int termios2_set_no_flow_control(int fd);

}  // namespace linux_ftdi
