// The run log of --log: one JSON record per run (run_record.h), one line
// each, appended to a file of the operator's choosing. Opening it and
// writing a record are separate, so a log that cannot be opened stops the
// run before any adapter is touched.
#pragma once

#include <string>

class RunLog {
public:
    RunLog() = default;
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Opens (creating it when it is not there) for appending; false with the
    // reason in `error` when it cannot.
    bool open(const std::string& path, std::string& error);
    bool is_open() const { return fd_ >= 0; }
    // Appends one line in a single write, so records of runs that share the
    // file never interleave. False with the reason in `error`.
    bool append(const std::string& line, std::string& error);

private:
    int fd_ = -1;
};
