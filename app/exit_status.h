// Exit statuses of the option form. The classic form always exits with 0.
#pragma once

enum class ExitStatus : int {
    flashed = 0,        // the unit took and verified the image
    unit_failed = 1,    // bootloader entry, transfer or verification failed (also at the deadline)
    usage = 2,          // the command line was refused; nothing was done
    no_adapter = 3,     // no adapter, or the chosen one could not be opened
    image_failed = 4,   // the image could not be loaded
    log_failed = 5,     // the --log record could not be written
};

inline int exit_code(ExitStatus status) { return static_cast<int>(status); }
