// The standard descriptors on POSIX systems: open() always takes the lowest
// free number, so filling 0, 1 and 2 in turn with the null device leaves no
// gap among them.
#include <fcntl.h>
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
