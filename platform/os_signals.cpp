// The names of the stop signals, the same on every system.
#include <csignal>
#include <cstdio>

#include "platform/os_signals.h"

const char* os_signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
        case SIGHUP: return "SIGHUP";
#endif
        default: break;
    }
    static char text[32];
    std::snprintf(text, sizeof text, "signal %d", signal);
    return text;
}
