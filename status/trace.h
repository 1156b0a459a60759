// The trace hooks every subsystem reports its course through.
//
// In the default build both hooks return at once: nothing is formatted,
// stored or written. Built with -DTARVO_TRACE=ON they write each trace as
// one line to standard error ("[  12.345] L4 text"), and byte dumps as hex.
// Callers compute their arguments on every call either way.
#pragma once

#include <cstdint>

#include "status/printf_like.h"

// Levels in use: 1 open/close/file, 2 course of the flashing, 4 transfer
// detail, 7 latency timer, 11 every Hamming frame.
void trace(int level, const char* format, ...) TARVO_PRINTF_LIKE(2, 3);
void trace_bytes(int level, const void* bytes, uint32_t count);

// True when this build writes traces (TARVO_TRACE).
bool trace_enabled();
