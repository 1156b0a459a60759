// A file that lines are appended to, whole, by several processes at once:
// the trace file and the --log file, which every unit of a gang writes to.
// Each line leaves in one write at the end of the file; on Windows every
// write also holds a lock that all writers take (on a byte far beyond any
// end), since not every file system there (nor wine) keeps appends of
// several processes at the end.
#pragma once

#include <cstddef>
#include <string>

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating it when it is not there) for appending; false with the
    // reason in `error` when it cannot. A FIFO nobody reads is refused at
    // once rather than waited for.
    bool open(const std::string& path, std::string& error);
    bool is_open() const;
    // Appends `size` bytes in one write; false with the reason in `error`.
    bool append(const char* data, size_t size, std::string& error);
    // Appends one line (ending in a line end) as a record is kept: in one
    // write under the writers' lock, on a line of its own even when the
    // file's last line was cut short (a power cut amid a write: that line
    // stays as it is, and a line end goes in front of this one), and on the
    // device before it returns, so that a run that has ended has its record
    // on the disk. False with the reason in `error` (a full disk among them).
    bool append_line_durably(const char* data, size_t size, std::string& error);
    void close();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};
