// Inner parts of the Linux driver backend, shared by its source files and
// by the tests that run the backend against a fake sysfs tree.
//
// The backend is split in three:
//  - driver_linux_discovery.cpp: finds the adapters bound to ftdi_sio in
//    sysfs and reads their USB string and number attributes;
//  - driver_linux_termios2.cpp:  the line settings through termios2, which
//    alone can set any baud rate (its kernel header clashes with the C
//    library's <termios.h>, so it lives in a file of its own);
//  - driver_linux.cpp:           the driver interface itself: handles,
//    opening, transfer, queues, modem lines and the latency timer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where the backend looks for sysfs and for the device nodes. The programme
// uses "/sys" and "/dev" (the default); tests point both into a temp dir.
// A null argument restores that root's default.
void ftdi_linux_set_roots(const char* sysfs_root, const char* dev_root);

namespace linux_ftdi {

// The version FT_GetDriverVersion reports for this backend.
constexpr uint32_t BACKEND_VERSION = 0x00010000u;

// One serial port of ftdi_sio, as found in sysfs.
struct port_info {
    std::string name;            // "ttyUSB0"
    unsigned number = 0;         // 0 for ttyUSB0
    std::string dev_path;        // device node: <dev root>/ttyUSB0
    std::string latency_path;    // sysfs latency_timer attribute of the port
    std::string serial;          // USB string attribute "serial" ("" if none)
    std::string description;     // USB string attribute "product" ("" if none)
    uint32_t id = 0;             // idVendor << 16 | idProduct
    uint32_t type = 3;           // chip type from bcdDevice
};

// The ports bound to ftdi_sio, ordered by their ttyUSB number. A missing
// driver directory (no adapter ever plugged in, module not loaded) is an
// empty list. Returns false only when the directory exists but cannot be read.
bool scan_ports(std::vector<port_info>& ports);

// Chip type from the USB release number (bcdDevice); 3 when unknown.
uint32_t chip_type_from_bcd(uint32_t bcd_device);

// Line settings through termios2 (driver_linux_termios2.cpp). Each returns 0
// or the errno of the failing ioctl.
//
// Sets the baud rate (any value, through BOTHER) and reports the rate the
// kernel driver put in force, which it may round or refuse.
int termios2_set_baud(int fd, uint32_t baud, uint32_t* actual_baud);
// Character format: data bits 7 or 8, stop bits 1 or 2, parity 0 none,
// 1 odd, 2 even. The caller has checked the values.
int termios2_set_format(int fd, unsigned data_bits, unsigned stop_bits, unsigned parity);
// No hardware or software flow control.
int termios2_set_no_flow_control(int fd);

}  // namespace linux_ftdi
