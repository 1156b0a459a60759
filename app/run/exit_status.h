// The programme's exit statuses, one table for both forms. The classic form
// exits with 0 after any run that took place; it shares only the refusal
// of the stand-in image (2) and a run stopped by a signal (128 + N).
#pragma once

enum class ExitStatus : int {
    flashed = 0,       // the unit took and verified the image (several at once: every one)
    unit_failed = 1,   // bootloader entry, transfer or verification failed (also at the deadline)
    usage = 2,         // the command line was refused, or (classic form) the stand-in image; nothing was done
    no_adapter = 3,    // no adapter, the chosen one could not be opened, or its port is held by another programme
    image_failed = 4,  // the image could not be loaded, or it is the stand-in, which is refused
    log_failed = 5,    // the --log record could not be written, or the --trace-file opened
    // 128 + N: the run was stopped by signal N (130 Ctrl-C, 143 SIGTERM,
    // 129 SIGHUP); see platform/os_signals.h.
};

inline int exit_code(ExitStatus status) { return static_cast<int>(status); }
