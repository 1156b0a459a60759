// termios2 settings of the unit's tty lines (see sim/unit_line_tty.h).
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "sim/unit_line_tty.h"

namespace unit_tty {

namespace {

int get_line(int fd, termios2& tio) { return ioctl(fd, TCGETS2, &tio) == 0 ? 0 : errno; }
int put_line(int fd, const termios2& tio) { return ioctl(fd, TCSETS2, &tio) == 0 ? 0 : errno; }

void raw(termios2& tio) {
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                          IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    tio.c_cflag |= CS8;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

}  // namespace

int make_raw(int fd) {
    termios2 tio{};
    if (int err = get_line(fd, tio)) return err;
    raw(tio);
    return put_line(fd, tio);
}

int set_serial(int fd, uint32_t baud, uint32_t* actual_baud) {
    termios2 tio{};
    if (int err = get_line(fd, tio)) return err;
    raw(tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARODD | CMSPAR | CRTSCTS | HUPCL);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = baud;
    tio.c_ispeed = baud;
    if (int err = put_line(fd, tio)) return err;
    // The driver writes back the rate it actually programmed.
    termios2 now{};
    if (int err = get_line(fd, now)) return err;
    if (actual_baud != nullptr) *actual_baud = now.c_ospeed;
    return ioctl(fd, TCFLSH, TCIOFLUSH) == 0 ? 0 : errno;
}

}  // namespace unit_tty
