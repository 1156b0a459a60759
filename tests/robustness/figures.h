// Figures of the robustness tests for the CI log: each test prints its table
// and also leaves it in <build>/robustness-figures/<name>.txt, since a test
// run shows the output of passing tests only on request.
#pragma once

#include <string>

void publish_figures(const std::string& name, const std::string& table);
