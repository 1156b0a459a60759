// Lines on the console's standard output, as the views write them.
#pragma once

#include <cstdint>
#include <string>

#include "app/run/flash_result.h"

// Writes the text and a line end, then flushes standard output.
void print_line(const std::string& text);

// The banner's first six lines, down to "Try to flash Tarvo unit on address N".
void print_banner(int32_t unit_address);

// "Adapter: SIM00001 "Tarvo USB" at /dev/ttyUSB0": the adapter a run opened.
std::string adapter_line(const FlashResult& so_far);
