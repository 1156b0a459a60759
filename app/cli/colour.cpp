// The colour decision and the painting of a verdict.
#include "app/cli/colour.h"

#include <cstdlib>

#include "platform/os_standard_streams.h"

bool colour_wanted(ColorWhen when, bool to_terminal, const char* no_color) {
    switch (when) {
        case ColorWhen::never: return false;
        case ColorWhen::always: return to_terminal;
        case ColorWhen::automatic: return to_terminal && (no_color == nullptr || no_color[0] == '\0');
    }
    return false;
}

bool colour_for_stdout(ColorWhen when) {
    if (when == ColorWhen::never) return false;
    // Only a terminal takes cursor movement, and the colours with it.
    return colour_wanted(when, os_stdout_takes_cursor_movement(), std::getenv("NO_COLOR"));
}

std::string painted(std::string_view word, bool passed, bool colour) {
    if (!colour) return std::string(word);
    std::string out(passed ? "\x1b[32m" : "\x1b[31m");
    out += word;
    out += "\x1b[0m";
    return out;
}
