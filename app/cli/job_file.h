// A job file: what a production line fixes for every run of a job, in JSON.
//
//   { "image": "release-610.bin", "sha256": "9f86...0a08", "address": 5,
//     "deadline": 60, "log": "/var/log/line3.jsonl", "slots": "line3.slots",
//     "tags": { "line": "3" } }
//
// Every key may be left out; any other key is refused, so that a misspelt
// one never passes unnoticed. Relative file names are taken from the job
// file's folder. The command line may change the address, the deadline, the
// log and the adapters (any adapter option sets the slot map aside), and add
// or change tags; it may not change the image or its hash that the job
// file names.
#pragma once

#include <string>

#include "app/cli/options.h"

// Largest job file read.
constexpr size_t MAX_JOB_FILE_BYTES = 1024 * 1024;

// Reads the file at `path` into `text` when it holds at most `max_bytes`.
// Returns "" when it is read, otherwise why not, `source` naming the file:
// "job file 'line3.json' cannot be read", "... is larger than 1024 KiB".
std::string read_bounded_file(const std::string& path, size_t max_bytes, const std::string& source, std::string& text);

// Reads options.job_path into `options` under the rules above. Returns ""
// when it is read, otherwise why it is refused (a usage error).
std::string apply_job_file(RunOptions& options);
