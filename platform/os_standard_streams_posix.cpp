// The standard descriptors on POSIX systems: open() always takes the lowest
// free number, so filling 0, 1 and 2 in turn with the null device leaves no
// gap among them.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_standard_streams.h"

int os_keep_standard_streams() {
    int filled = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) return -1;
        if (opened != fd) {
            // A lower one was closed meanwhile; never happens in a single-threaded start.
            close(opened);
            return -1;
        }
        ++filled;
    }
    return filled;
}

bool os_stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

int os_stdout_columns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool os_stdout_takes_cursor_movement() { return os_stdout_is_terminal(); }
