// Line settings of a tty through termios2 for tarvo-unit's lines. The
// kernel's <asm/termbits.h> clashes with the C library's <termios.h>, so
// these calls live in a file of their own. Each returns 0 or an errno.
#pragma once

#include <cstdint>

namespace unit_tty {

// Raw mode: no input or output processing, no echo, no signals, 8 bits,
// reads return what is there.
int make_raw(int fd);

// Raw mode as above, 8N1 with the receiver on and the modem lines ignored,
// no hardware or software flow control, and `baud` through BOTHER; the rate
// the driver put in force in *actual_baud. Both queues are flushed.
int set_serial(int fd, uint32_t baud, uint32_t* actual_baud);

}  // namespace unit_tty
