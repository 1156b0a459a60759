// The termios2 interface of a Linux tty, the one place its settings are
// edited: the Linux driver backend (driver_linux_termios2.cpp) and the lines
// of tarvo-unit (sim/unit_line_tty.cpp) both use it.
//
// termios2 carries the baud rate as a number (BOTHER), so any rate the
// adapter can divide down to is reachable, 250000 included. The kernel's
// <asm/termbits.h> defines its own struct termios and clashes with the C
// library's <termios.h>: a file that includes this header includes nothing
// else of the kind.
#pragma once

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

namespace termios2_linux {

// The ioctl through which the settings travel; null is the system's.
using ioctl_fn = int (*)(int fd, unsigned long request, void* arg);

inline int get_line(int fd, termios2& tio, ioctl_fn io = nullptr) {
    const int result = io != nullptr ? io(fd, TCGETS2, &tio) : ioctl(fd, TCGETS2, &tio);
    return result == 0 ? 0 : errno;
}

inline int put_line(int fd, const termios2& tio, ioctl_fn io = nullptr) {
    auto* arg = const_cast<termios2*>(&tio);
    const int result = io != nullptr ? io(fd, TCSETS2, arg) : ioctl(fd, TCSETS2, arg);
    return result == 0 ? 0 : errno;
}

// What cfmakeraw does: no input or output processing, no echo, no signals,
// 8 data bits; and reads that wait for one byte (VMIN 1, VTIME 0).
inline void make_raw(termios2& tio) {
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    tio.c_cflag |= CS8;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

// Puts `tio` in force with `baud` for both directions through BOTHER, then
// reads back the rate the termios holds into *read_back_baud (when not
// null). A driver may write back another rate than the one asked for
// (ftdi_sio: 9600 where it fell back).
inline int put_line_at_rate(int fd, termios2& tio, uint32_t baud, uint32_t* read_back_baud, ioctl_fn io = nullptr) {
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = baud;
    tio.c_ispeed = baud;
    if (int err = put_line(fd, tio, io)) return err;
    termios2 now{};
    if (int err = get_line(fd, now, io)) return err;
    if (read_back_baud != nullptr) *read_back_baud = now.c_ospeed;
    return 0;
}

}  // namespace termios2_linux
