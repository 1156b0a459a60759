// Progress on the console: a bar of '#' under a ruler on a terminal, a line
// at every tenth elsewhere. Each shows one run's transfer and keeps its own
// count.
#pragma once

#include <cstdint>

// Progress told at every tenth: the engine reports each percentage, a line
// or an event is wanted once per tenth.
class TenthCounter {
public:
    // The tenth (0, 10, ... 100) that `percentage` has newly reached; -1
    // when there is nothing new to tell.
    int32_t next(int32_t percentage) {
        const int32_t p = percentage > 100 ? 100 : percentage;
        if (p < 0) return -1;
        const int32_t tenth = p / 10 * 10;
        if (tenth <= told_) return -1;
        told_ = tenth;
        return tenth;
    }

private:
    int32_t told_ = -1;
};

// The ruler and the bar under it: 20 '#' for 100 %, closed once.
class ProgressBar {
public:
    void ruler();
    void show(int32_t percentage);

private:
    int32_t shown_ = 0;  // percentage the '#' drawn so far stand for, in steps of 5
    bool closed_ = false;
};

// "Progress: 40 %", a line at every tenth.
class TenthLines {
public:
    void show(int32_t percentage);

private:
    TenthCounter tenths_;
};
