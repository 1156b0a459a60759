// The station's verdicts in large letters and its counts.
#include "app/views/station_display.h"

#include <algorithm>
#include <cstdio>

#include "app/cli/colour.h"
#include "app/run/outcome_text.h"
#include "app/views/console_text.h"
#include "status/printable_text.h"

namespace {

constexpr size_t GLYPH_ROWS = 5;

// Every row of a letter needs the same width: big_letters joins rows without padding, so a short
// one would pull the letters after it out of line.
struct Glyph {
    char letter;
    const char* rows[GLYPH_ROWS];
};

// The letters of PASS and FAIL, four columns wide (I three).
constexpr Glyph GLYPHS[] = {
    {'P', {"####", "#  #", "####", "#   ", "#   "}}, {'A', {" ## ", "#  #", "####", "#  #", "#  #"}},
    {'S', {" ###", "#   ", " ## ", "   #", "### "}}, {'F', {"####", "#   ", "### ", "#   ", "#   "}},
    {'I', {"###", " # ", " # ", " # ", "###"}},      {'L', {"#   ", "#   ", "#   ", "#   ", "####"}},
};

// Returns null for a letter outside the table, which big_letters skips without leaving a gap.
const Glyph* glyph_of(char letter) {
    for (const Glyph& glyph : GLYPHS) {
        if (glyph.letter == letter) return &glyph;
    }
    return nullptr;
}

void trim_right(std::string& line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
}

// "PASS" or "FAIL" in letters five lines high, made of '#'; each line ends
// without blanks.
std::vector<std::string> big_letters(const std::string& word) {
    std::vector<std::string> rows(GLYPH_ROWS);
    for (char letter : word) {
        const Glyph* glyph = glyph_of(letter);
        if (glyph == nullptr) continue;
        for (size_t row = 0; row < GLYPH_ROWS; ++row) {
            // The gap goes before every letter but the first, whose rows are still empty: PASS
            // takes 4 * 4 + 3 * 2 = 22 columns.
            if (!rows[row].empty()) rows[row] += "  ";
            rows[row] += glyph->rows[row];
        }
    }
    // Trimming waits until the word is whole, since the blanks ending a row such as "#   " hold
    // the next letter in its column.
    for (std::string& row : rows) trim_right(row);
    return rows;
}

}  // namespace

void print_station_verdicts(const std::vector<GangOutcome>& outcomes, bool terminal, bool colour) {
    size_t width = 0;
    for (const GangOutcome& outcome : outcomes) width = std::max(width, outcome.name.size());
    print_line("");
    for (const GangOutcome& outcome : outcomes) {
        const char* word = verdict_word(outcome);
        const std::string name = printable_text(outcome.name);
        if (!terminal) {
            print_line(painted(word, outcome.flashed(), colour) + "  " + name);
            continue;
        }
        const std::vector<std::string> rows = big_letters(word);
        for (size_t row = 0; row < rows.size(); ++row) {
            std::string line = "  ";
            line += row == 0 ? name : std::string();
            line.append(width + 4 - (row == 0 ? name.size() : 0), ' ');
            line += rows[row];
            trim_right(line);
            // The trimmed line ends in exactly rows[row], so cutting off that length and adding
            // the painted text leaves the name and the blanks uncoloured. Painting comes last,
            // once the columns are settled.
            if (colour)
                line = line.substr(0, line.size() - rows[row].size()) + painted(rows[row], outcome.flashed(), true);
            print_line(line);
        }
        print_line("");
    }
}

std::string station_counts_line(const SessionCounts& counts) {
    std::string line = "Session: " + std::to_string(counts.units()) + (counts.units() == 1 ? " unit, " : " units, ") +
                       std::to_string(counts.flashed) + " flashed, " + std::to_string(counts.failed) + " failed";
    // Without units there is no yield to tell, and the division would be 0 / 0. With 7 of 8
    // flashed the text is ", yield 87.5 %".
    if (counts.units() != 0) {
        char yield[32];
        std::snprintf(yield, sizeof yield, ", yield %.1f %%",
                      100.0 * static_cast<double>(counts.flashed) / static_cast<double>(counts.units()));
        line += yield;
    }
    return line + ".";
}

// The last line comes from station_counts_line, so a session without units ends with its counts
// and no yield.
void print_station_summary(const SessionCounts& counts) {
    print_line("");
    print_line("Station session ended after " + std::to_string(counts.cycles) +
               (counts.cycles == 1 ? " cycle." : " cycles."));
    print_line(station_counts_line(counts));
}
