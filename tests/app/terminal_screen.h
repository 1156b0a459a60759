// What a terminal shows after a programme's output: the text written with
// the cursor movement the gang display uses (carriage return, line feed,
// ESC[nA up, ESC[nB down, ESC[K erase to the end of the line; ESC[nm, a
// colour, shows nothing of its own). A sequence it
// does not know is kept on the screen as text, where a test sees it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

inline std::vector<std::string> terminal_screen(const std::string& output) {
    std::vector<std::string> rows(1);
    size_t row = 0, col = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            ++row;
            col = 0;
        } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            size_t j = i + 2;
            size_t n = 0;
            bool digits = false;
            while (j < output.size() && output[j] >= '0' && output[j] <= '9') {
                n = n * 10 + static_cast<size_t>(output[j] - '0');
                digits = true;
                ++j;
            }
            if (j >= output.size()) break;
            if (!digits) n = 1;
            if (output[j] == 'A') {
                row = n > row ? 0 : row - n;
            } else if (output[j] == 'B') {
                row += n;
            } else if (output[j] == 'K') {
                if (row < rows.size() && rows[row].size() > col) rows[row].resize(col);
            } else if (output[j] == 'm') {
                // a colour (--color): it paints the words, it adds none
            } else {
                rows.resize(std::max(rows.size(), row + 1));
                rows[row] += "<ESC>";
                continue;
            }
            i = j;
        } else {
            rows.resize(std::max(rows.size(), row + 1));
            std::string& line = rows[row];
            if (line.size() <= col) line.resize(col + 1, ' ');
            line[col++] = c;
        }
        rows.resize(std::max(rows.size(), row + 1));
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}
