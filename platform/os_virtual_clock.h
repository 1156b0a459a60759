// Control of the virtual clock (tarvo_os_virtual only). Tests set and read
// it; sleeps advance it at once.
#pragma once

#include <cstdint>

void os_virtual_set_us(uint64_t now_us);
