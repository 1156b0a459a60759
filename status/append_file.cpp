// Appending whole lines to a file shared by several processes.
#include "status/append_file.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

AppendFile::~AppendFile() { close(); }

#ifdef _WIN32

bool AppendFile::open(const std::string& path, std::string& error) {
    close();
    // Read as well, where it may be: a record looks at the file's last byte.
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        error = std::system_category().message(static_cast<int>(GetLastError()));
        return false;
    }
    handle_ = handle;
    return true;
}

bool AppendFile::is_open() const { return handle_ != nullptr; }

namespace {

// Whether the file's last byte is other than a line end (a line cut short).
bool ends_torn(HANDLE handle) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle, &size) == 0 || size.QuadPart == 0) return false;
    LARGE_INTEGER last{};
    last.QuadPart = size.QuadPart - 1;
    char byte = '\n';
    DWORD read = 0;
    if (SetFilePointerEx(handle, last, nullptr, FILE_BEGIN) == 0) return false;
    if (ReadFile(handle, &byte, 1, &read, nullptr) == 0 || read != 1) return false;
    return byte != '\n';
}

bool append_locked(HANDLE handle, const char* data, size_t size, bool as_record, std::string& error) {
    OVERLAPPED region{};
    region.Offset = 0xFFFFFFFEu;
    region.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region) != 0;
    std::string line;
    if (as_record && ends_torn(handle)) {
        line.reserve(size + 1);
        line.push_back('\n');
        line.append(data, size);
        data = line.data();
        size = line.size();
    }
    LARGE_INTEGER zero{};
    SetFilePointerEx(handle, zero, nullptr, FILE_END);
    DWORD written = 0;
    bool ok = WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr) != 0 && written == size;
    if (ok && as_record) ok = FlushFileBuffers(handle) != 0 || GetLastError() == ERROR_INVALID_HANDLE;
    if (!ok) error = std::system_category().message(static_cast<int>(GetLastError()));
    if (locked) UnlockFileEx(handle, 0, 1, 0, &region);
    return ok;
}

}  // namespace

bool AppendFile::append(const char* data, size_t size, std::string& error) {
    if (handle_ == nullptr) {
        error = "the file is not open";
        return false;
    }
    return append_locked(static_cast<HANDLE>(handle_), data, size, false, error);
}

bool AppendFile::append_line_durably(const char* data, size_t size, std::string& error) {
    if (handle_ == nullptr) {
        error = "the file is not open";
        return false;
    }
    return append_locked(static_cast<HANDLE>(handle_), data, size, true, error);
}

void AppendFile::close() {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

#else

bool AppendFile::open(const std::string& path, std::string& error) {
    close();
    // O_NONBLOCK: a FIFO nobody reads would hold the open for ever; it is
    // refused at once instead, and the descriptor blocks again for the writes.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd_ < 0) {
        error = std::generic_category().message(errno);
        return false;
    }
    const int status_flags = fcntl(fd_, F_GETFL);
    if (status_flags >= 0) (void)fcntl(fd_, F_SETFL, status_flags & ~O_NONBLOCK);
    // A regular file is opened for reading too, where it may be: a record
    // looks at the file's last byte (append_line_durably).
    struct stat file {};
    if (fstat(fd_, &file) == 0 && S_ISREG(file.st_mode)) {
        const int both = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
        if (both >= 0) {
            ::close(fd_);
            fd_ = both;
        }
    }
    return true;
}

bool AppendFile::is_open() const { return fd_ >= 0; }

bool AppendFile::append(const char* data, size_t size, std::string& error) {
    if (fd_ < 0) {
        error = "the file is not open";
        return false;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::generic_category().message(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AppendFile::append_line_durably(const char* data, size_t size, std::string& error) {
    if (fd_ < 0) {
        error = "the file is not open";
        return false;
    }
    // The writers of one log take turns, so that the look at its last byte
    // and the write that follows it are one step.
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string line;
    struct stat file {};
    char last = '\n';
    if (fstat(fd_, &file) == 0 && S_ISREG(file.st_mode) && file.st_size > 0 &&
        pread(fd_, &last, 1, file.st_size - 1) == 1 && last != '\n') {
        line.reserve(size + 1);
        line.push_back('\n');
        line.append(data, size);
        data = line.data();
        size = line.size();
    }
    bool ok = append(data, size, error);
    // On the device before the run's exit status is given. A log that is no
    // file (a pipe, a terminal) has nothing to flush.
    if (ok && fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        error = std::generic_category().message(errno);
        ok = false;
    }
    (void)flock(fd_, LOCK_UN);
    return ok;
}

void AppendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

#endif
