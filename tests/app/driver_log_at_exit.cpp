// Linked into a console programme together with the driver test double:
// when the process ends, the double's log (one driver call a line) is
// written to the file that TARVO_DRIVER_LOG names, so that a test running
// the programme sees every driver call it made, or that it made none.
#include <cstdio>
#include <cstdlib>

#include "tests/support/driver_double.h"

namespace {

void write_driver_log() {
    const char* path = std::getenv("TARVO_DRIVER_LOG");
    if (path == nullptr || *path == '\0') return;
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return;
    for (const std::string& line : driver_double::log()) std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

struct write_at_exit {
    write_at_exit() {
        // The double's script exists before the exit handler is registered,
        // so it is still there when the handler runs.
        (void)driver_double::log();
        std::atexit(write_driver_log);
    }
} const registered;

}  // namespace
