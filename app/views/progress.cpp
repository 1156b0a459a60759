// The progress bar and the progress lines.
#include "app/views/progress.h"

#include <cstdio>

// Draws a run's progress on standard output, either as a bar that ruler opens and show fills and
// closes, or as a line per tenth.
void ProgressBar::ruler() {
    std::fputs("\n", stdout);
    std::fputs("[0-------50-------100]\n", stdout);
    std::fflush(stdout);
    std::fputs("[", stdout);
}

void ProgressBar::show(int32_t percentage) {
    const int32_t p = percentage > 100 ? 100 : percentage;
    // Rounds up to the next step: 12 % draws three '#', leaving shown_ at 15.
    while (shown_ < p) {
        std::putchar('#');
        shown_ += 5;
    }
    if (shown_ >= 100 && !closed_) {
        std::fputs("]\n", stdout);
        std::fflush(stdout);
        std::fputs("\n", stdout);
        shown_ += 1;
        closed_ = true;
    }
    std::fflush(stdout);
}

void TenthLines::show(int32_t percentage) {
    const int32_t tenth = tenths_.next(percentage);
    if (tenth < 0) return;
    std::printf("Progress: %d %%\n", static_cast<int>(tenth));
    std::fflush(stdout);
}
