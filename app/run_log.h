// The run log of --log: one JSON object per run, one line each, appended to
// a file of the operator's choosing. Opening it and writing the record are
// separate, so a log that cannot be opened stops the run before any adapter
// is touched.
#pragma once

#include <cstdint>
#include <string>

#include "app/flash_one.h"
#include "app/image_source.h"

class RunLog {
public:
    RunLog() = default;
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Opens (creating it when it is not there) for appending; false with the
    // reason in `error` when it cannot.
    bool open(const std::string& path, std::string& error);
    // Appends one line in a single write, so records of runs that share the
    // file never interleave. False with the reason in `error`.
    bool append(const std::string& line, std::string& error);

private:
    int fd_ = -1;
};

// The record of a run as one line of JSON (no line end). `image` may be null
// when the run ended before an image was loaded.
std::string run_record_json(const FlashResult& result, const LoadedImage* image);

// The bare name of a status code: "VX_OK", "ERR_CHECKSUM"; the undefined
// text for a code without a name.
std::string status_code_name(uint32_t code);
