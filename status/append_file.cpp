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
#include <unistd.h>
#endif

AppendFile::~AppendFile() { close(); }

#ifdef _WIN32

bool AppendFile::open(const std::string& path, std::string& error) {
    close();
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = std::system_category().message(static_cast<int>(GetLastError()));
        return false;
    }
    handle_ = handle;
    return true;
}

bool AppendFile::is_open() const { return handle_ != nullptr; }

bool AppendFile::append(const char* data, size_t size, std::string& error) {
    if (handle_ == nullptr) {
        error = "the file is not open";
        return false;
    }
    const HANDLE handle = static_cast<HANDLE>(handle_);
    OVERLAPPED region{};
    region.Offset = 0xFFFFFFFEu;
    region.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region) != 0;
    LARGE_INTEGER zero{};
    SetFilePointerEx(handle, zero, nullptr, FILE_END);
    DWORD written = 0;
    const bool ok = WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr) != 0 && written == size;
    if (!ok) error = std::system_category().message(static_cast<int>(GetLastError()));
    if (locked) UnlockFileEx(handle, 0, 1, 0, &region);
    return ok;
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

void AppendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

#endif
