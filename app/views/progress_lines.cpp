// Progress for a log or a pipe, where a bar of '#' drawn a character at a
// time reads badly: one line at every tenth.
#include <cstdio>

#include "app/operator_console.h"
#include "app/views/progress_tenths.h"

namespace {
int32_t progress_printed = -1;  // the last tenth printed, in percent; -1: none yet
}

void print_progress_lines(int32_t percentage) {
    const int32_t tenth = next_tenth(percentage, &progress_printed);
    if (tenth < 0) return;
    std::printf("Progress: %d %%\n", static_cast<int>(tenth));
    std::fflush(stdout);
}
