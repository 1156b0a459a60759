// Progress told at every tenth: the engine reports each percentage, a log
// line or an event is wanted once per tenth.
#pragma once

#include <cstdint>

// The tenth (0, 10, ... 100) that `percentage` has reached when it is past
// `*told`, which it then becomes; -1 when there is nothing new to tell.
// `*told` starts at -1.
inline int32_t next_tenth(int32_t percentage, int32_t* told) {
    const int32_t p = percentage > 100 ? 100 : percentage;
    if (p < 0) return -1;
    const int32_t tenth = p / 10 * 10;
    if (tenth <= *told) return -1;
    *told = tenth;
    return tenth;
}
