// Line settings of an open tty through the kernel's termios2 interface
// (platform/termios2_linux.h): every termios2 call of the backend, each
// through port_ioctl.
#include <cstring>

#include "platform/driver_linux_internal.h"
#include "platform/termios2_linux.h"

namespace linux_ftdi {

namespace {

int get_line(int fd, termios2& tio) { return termios2_linux::get_line(fd, tio, port_ioctl); }
int put_line(int fd, const termios2& tio) { return termios2_linux::put_line(fd, tio, port_ioctl); }

static_assert(sizeof(termios2) <= sizeof(saved_line::bytes), "saved_line holds a termios2");
static_assert(alignof(termios2) <= alignof(saved_line), "saved_line holds a termios2");

}  // namespace

int termios2_save(int fd, saved_line& line) {
    termios2 tio{};
    if (int err = get_line(fd, tio)) return err;
    std::memcpy(line.bytes, &tio, sizeof tio);
    return 0;
}

int termios2_restore(int fd, const saved_line& line) {
    termios2 tio{};
    std::memcpy(&tio, line.bytes, sizeof tio);
    return put_line(fd, tio);
}

int termios2_set_raw(int fd, bool* was_hung_up) {
    termios2 tio{};
    if (int err = get_line(fd, tio)) return err;
    // VMIN 1 (make_raw): with O_NONBLOCK an empty queue reads as EAGAIN, so
    // a read of 0 bytes means only one thing, a hung-up tty.
    termios2_linux::make_raw(tio);
    // HUPCL: should the programme end without closing the port, the kernel
    // drops DTR and RTS when it closes the tty, and a unit reset through RTS
    // is not held in reset.
    tio.c_cflag |= CLOCAL | CREAD | HUPCL;
    // Baud rate 0 means "hang up": the port gets 9600 until it is set.
    *was_hung_up = (tio.c_cflag & CBAUD) == B0;
    if (*was_hung_up) {
        tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
        tio.c_cflag |= B9600;
    }
    return put_line(fd, tio);
}

int termios2_set_baud(int fd, uint32_t baud, uint32_t* read_back_baud) {
    termios2 tio{};
    if (int err = get_line(fd, tio)) return err;
    // ftdi_sio writes back the rate asked for, or 9600 when it fell back:
    // not the rate its divisor gives the chip.
    return termios2_linux::put_line_at_rate(fd, tio, baud, read_back_baud, port_ioctl);
}

int termios2_set_format(int fd, unsigned data_bits, unsigned stop_bits, unsigned parity) {
    termios2 tio{};
    if (int err = get_line(fd, tio)) return err;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    tio.c_cflag |= (data_bits == 7) ? CS7 : CS8;
    if (stop_bits == 2) tio.c_cflag |= CSTOPB;
    if (parity == 1) tio.c_cflag |= PARENB | PARODD;
    if (parity == 2) tio.c_cflag |= PARENB;
    if (parity == 3) tio.c_cflag |= PARENB | CMSPAR | PARODD;  // mark: the parity bit always 1
    if (parity == 4) tio.c_cflag |= PARENB | CMSPAR;           // space: always 0
    // Received bytes are never marked or stripped, whatever the parity.
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | ISTRIP | PARMRK);
    return put_line(fd, tio);
}

int termios2_set_no_flow_control(int fd) {
    termios2 tio{};
    if (int err = get_line(fd, tio)) return err;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    return put_line(fd, tio);
}

}  // namespace linux_ftdi
