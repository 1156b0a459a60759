/*
 * Prints the table first, then saves a copy under the build directory, creating the folder
 * beforehand because an ofstream creates only files.
 */
#include "tests/robustness/figures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

void publish_figures(const std::string& name, const std::string& table) {
    std::fputs(table.c_str(), stdout);
    std::fflush(stdout);
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::path(TARVO_BINARY_DIR) / "robustness-figures";
    std::filesystem::create_directories(dir, error);
    std::ofstream(dir / (name + ".txt")) << table;
}
