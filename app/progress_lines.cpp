// Progress for a log or a pipe, where a bar of '#' drawn a character at a
// time reads badly: one line at every tenth.
#include <cstdio>

#include "app/operator_console.h"

namespace {
int32_t progress_printed = -1;  // the last tenth printed, in percent; -1: none yet
}

void print_progress_lines(int32_t percentage) {
    const int32_t p = percentage > 100 ? 100 : percentage;
    if (p < 0) return;
    const int32_t tenth = p / 10 * 10;
    if (tenth <= progress_printed) return;
    progress_printed = tenth;
    std::printf("Progress: %d %%\n", static_cast<int>(tenth));
    std::fflush(stdout);
}
