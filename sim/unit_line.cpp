// Opening tarvo-unit's line: socket, pseudo-terminal or serial port.
#include "sim/unit_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/unit_line_tty.h"

namespace {

// Returns -1 so that callers can report and leave in one statement. `err` is an errno value the
// caller has already read; `error` may be null.
int fail(std::string* error, const std::string& what, int err) {
    if (error != nullptr) *error = what + ": " + std::strerror(err);
    return -1;
}

// For failures after a descriptor is open. `err` is passed by value before the close, so a close
// that changes errno can't alter the reported reason.
int fail_closing(int fd, std::string* error, const std::string& what, int err) {
    close(fd);
    return fail(error, what, err);
}

// Fills the whole structure with zeros first, then copies the path. On false nothing has been
// opened, so callers can return -1 directly.
bool socket_address(const std::string& path, sockaddr_un* address, std::string* error) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The >= keeps one byte for the terminating null: with the 108-byte sun_path of Linux, 107
    // characters fit and 108 are refused.
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        if (error != nullptr) *error = "socket path '" + path + "' is empty or too long";
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// Returns a listening descriptor the caller must close. The socket file outlives that descriptor,
// so the caller also has to unlink it.
int unit_line_listen(const std::string& path, std::string* error) {
    sockaddr_un address;
    if (!socket_address(path, &address, error)) return -1;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused even when it points to a socket.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            if (error != nullptr) *error = "'" + path + "' exists and is not a socket; it is left alone";
            return -1;
        }
        // bind fails with EADDRINUSE on an existing path, so a socket file left by an earlier run
        // has to go first.
        if (unlink(path.c_str()) != 0) return fail(error, "cannot replace '" + path + "'", errno);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(error, "socket", errno);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail_closing(fd, error, "cannot bind '" + path + "'", errno);
    }
    if (listen(fd, 1) != 0) return fail_closing(fd, error, "cannot listen on '" + path + "'", errno);
    return fd;
}

// Waits without a time limit for one connection or for the stop descriptor; a negative `stop_fd`
// leaves only the connection. The listening descriptor stays open and remains the caller's.
int unit_line_accept(int listen_fd, int stop_fd, bool* stopped, std::string* error) {
    *stopped = false;
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int ready = poll(fds, stop_fd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(error, "poll", errno);
        }
        // Checked before accepting, so a stop wins when both are ready. The byte is not read and
        // stays in the pipe; `error` is left untouched, and `stopped` tells this -1 from a
        // failure.
        if (stop_fd >= 0 && fds[1].revents != 0) {
            *stopped = true;
            return -1;
        }
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        // A connection that vanished between poll and accept is no failure; wait for the next one.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        return fail(error, "accept", errno);
    }
}

int unit_line_connect(const std::string& path, std::string* error) {
    sockaddr_un address;
    if (!socket_address(path, &address, error)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(error, "socket", errno);
    while (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR) continue;
        return fail_closing(fd, error, "cannot connect to '" + path + "'", errno);
    }
    return fd;
}

// Returns the master; `slave_path` is written only on success.
int unit_line_open_pty(std::string* slave_path, std::string* error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return fail(error, "no pseudo-terminal", errno);
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        return fail_closing(master, error, "pseudo-terminal", errno);
    }
    // The slave's settings live as long as the master is open: set them once
    // here, so the host finds a raw line whether or not it sets one itself.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // From here on each failure must also close the master, which fail_closing does.
    if (slave < 0) return fail_closing(master, error, std::string("cannot open ") + name, errno);
    int err = unit_tty::make_raw(slave);
    close(slave);
    if (err == 0) err = unit_tty::make_raw(master);
    if (err != 0) return fail_closing(master, error, "cannot set the pseudo-terminal raw", err);
    *slave_path = name;
    return master;
}

// Returns a descriptor that holds the port exclusively until it is closed.
int unit_line_open_serial(const std::string& path, uint32_t baud, std::string* error) {
    // Without O_NONBLOCK the open could wait for a carrier signal; O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(error, "cannot open '" + path + "'", errno);
    if (!isatty(fd)) return fail_closing(fd, error, "'" + path + "' is not a serial port", ENOTTY);
    // flock keeps out programs that also take the lock, while TIOCEXCL makes later ordinary opens
    // fail. LOCK_NB reports a held lock at once instead of waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        return fail_closing(fd, error, "'" + path + "' is in use", errno);
    }
    uint32_t actual = 0;
    if (int err = unit_tty::set_serial(fd, baud, &actual)) {
        return fail_closing(fd, error, "cannot set up '" + path + "'", err);
    }
    // The driver may round the rate; more than 3 % off and the host would not understand the unit.
    const uint64_t off = actual > baud ? actual - baud : baud - actual;
    // Integer form of the 3 % limit, in 64 bits because the products can exceed 32. At 250000 baud
    // an offset of 7500 passes (750000 is not above 750000) and 7501 fails.
    if (actual == 0 || off * 100 > static_cast<uint64_t>(baud) * 3) {
        close(fd);
        if (error != nullptr) {
            *error = "'" + path + "' cannot run at " + std::to_string(baud) + " baud (it offers " +
                     std::to_string(actual) + ")";
        }
        return -1;
    }
    return fd;
}
