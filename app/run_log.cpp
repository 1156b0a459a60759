#include "app/run_log.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

RunLog::~RunLog() {
    if (fd_ >= 0) ::close(fd_);
}

bool RunLog::open(const std::string& path, std::string& error) {
    int flags = O_WRONLY | O_APPEND | O_CREAT;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
#ifdef O_NOCTTY
    flags |= O_NOCTTY;
#endif
#ifdef O_BINARY
    flags |= O_BINARY;  // a line ends with LF alone on every system
#endif
#ifdef O_NONBLOCK
    // A FIFO nobody reads would hold the open for ever; refused at once
    // instead, and the descriptor blocks again for the writes.
    flags |= O_NONBLOCK;
#endif
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
#ifdef O_NONBLOCK
    const int status_flags = fcntl(fd_, F_GETFL);
    if (status_flags >= 0) (void)fcntl(fd_, F_SETFL, status_flags & ~O_NONBLOCK);
#endif
    return true;
}

#ifdef _WIN32
namespace {
// Several runs at once (each unit of a gang) append to the same log. The C
// runtime's append moves to the end and then writes, which another process
// can overtake; so every append holds a lock that all of them take, on a
// byte far beyond any end of the file.
class AppendLock {
public:
    explicit AppendLock(int fd) : handle_(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) {
        region_.Offset = 0xFFFFFFFEu;
        region_.OffsetHigh = 0x7FFFFFFFu;
        locked_ = handle_ != INVALID_HANDLE_VALUE &&
                  LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region_) != 0;
    }
    ~AppendLock() {
        if (locked_) UnlockFileEx(handle_, 0, 1, 0, &region_);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

private:
    HANDLE handle_;
    OVERLAPPED region_{};
    bool locked_ = false;
};
}  // namespace
#endif

bool RunLog::append(const std::string& line, std::string& error) {
    if (fd_ < 0) {
        error = "the log is not open";
        return false;
    }
    const std::string text = line + "\n";
#ifdef _WIN32
    const AppendLock lock(fd_);
#endif
    size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd_, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}
