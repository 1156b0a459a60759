// termios2 settings of the unit's tty lines (see sim/unit_line_tty.h),
// through the platform's termios2 edits.
#include <cerrno>

#include "platform/termios2_linux.h"
#include "sim/unit_line_tty.h"

namespace unit_tty {

namespace {

using termios2_linux::get_line;
using termios2_linux::put_line;

// Raw, and no flow control or parity check on input either.
void raw(termios2& tio) {
    termios2_linux::make_raw(tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK);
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
    // The driver writes back the rate it actually programmed.
    if (int err = termios2_linux::put_line_at_rate(fd, tio, baud, actual_baud)) return err;
    return ioctl(fd, TCFLSH, TCIOFLUSH) == 0 ? 0 : errno;
}

}  // namespace unit_tty
