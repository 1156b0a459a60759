// Trace hooks for the platform tests: every trace line is kept, so a test
// can check what the backend told the trace.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> captured_traces();
void clear_captured_traces();
