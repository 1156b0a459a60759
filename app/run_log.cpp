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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "status/status_code_table.h"

#ifndef TARVO_VERSION
#error "TARVO_VERSION (the project version) must be set by the build"
#endif

namespace {

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string host_name() {
#ifdef _WIN32
    const char* name = std::getenv("COMPUTERNAME");
    return name != nullptr ? name : "";
#else
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
#endif
}

const char* result_word(ExitStatus status) {
    switch (status) {
        case ExitStatus::flashed: return "flashed";
        case ExitStatus::unit_failed: return "unit_failed";
        case ExitStatus::no_adapter: return "no_adapter";
        case ExitStatus::image_failed: return "image_failed";
        case ExitStatus::usage: return "usage";
        case ExitStatus::log_failed: return "log_failed";
    }
    return "";
}

// The engine's text without the line ends it may begin with.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \r\n\t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \r\n\t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string status_code_name(uint32_t code) {
    for (const StatusCodeEntry& entry : STATUS_CODE_TABLE) {
        if (entry.code == code) return entry.name;
    }
    return "__????__UNDEFINED ERROR___";
}

std::string run_record_json(const FlashResult& result, const LoadedImage* image) {
    using nlohmann::json;
    json record = json::object();
    record["time"] = utc_now();
    record["host"] = host_name();
    record["programme"] = std::string("tarvo-flash ") + TARVO_VERSION;
    record["serial"] = result.adapter_opened ? json(result.serial) : json(nullptr);
    record["port"] = result.adapter_opened && !result.port.empty() ? json(result.port) : json(nullptr);
    record["address"] = result.unit_address;
    record["image"] = image != nullptr ? json(image->name) : json(nullptr);
    record["image_size"] = image != nullptr ? json(image->bytes.size()) : json(nullptr);
    record["image_crc32"] = image != nullptr ? json(crc32_text(image->crc32)) : json(nullptr);
    record["result"] = result.image_refused ? "image_refused" : result_word(result.exit_status);
    record["exit_status"] = exit_code(result.exit_status);
    record["status"] = result.image_refused ? json(nullptr) : json(result.status);
    record["status_name"] = result.image_refused ? json(nullptr) : json(status_code_name(result.status));
    record["stage"] = result.image_refused ? json(nullptr) : json(result.stage);
    record["status_text"] = trimmed(result.status_text);
    record["elapsed_ms"] = result.elapsed_ms;
    record["resends"] = result.resends;
    record["deadline_passed"] = result.deadline_passed;
    // Texts from the command line or an adapter need not be UTF-8: bytes that
    // are not become U+FFFD rather than stopping the record.
    return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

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
