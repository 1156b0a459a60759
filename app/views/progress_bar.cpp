// The ruler and the progress bar under it: 20 '#' for 100 %, closed once.
#include <cstdio>

#include "app/console.h"

namespace {
// One bar per process: set at start and never reset.
int32_t progress_shown = 0;  // percentage the '#' drawn so far stand for, in steps of 5
bool progress_closed = false;
}  // namespace

void print_ruler() {
    std::fputs("\n", stdout);
    std::fputs("[0-------50-------100]\n", stdout);
    std::fflush(stdout);
    std::fputs("[", stdout);
}

void print_progress(int32_t percentage) {
    const int32_t p = percentage > 100 ? 100 : percentage;
    while (progress_shown < p) {
        std::putchar('#');
        progress_shown += 5;
    }
    if (progress_shown >= 100 && !progress_closed) {
        std::fputs("]\n", stdout);
        std::fflush(stdout);
        std::fputs("\n", stdout);
        progress_shown += 1;
        progress_closed = true;
    }
    std::fflush(stdout);
}
