// Text from outside the programme (another process's command line, a
// unit's or an adapter's name, a line of a file, what a scanner typed) made
// safe to show on a terminal, in a listing or in a message: every control
// character, C0, DEL and C1 alike, and every byte that is not part of valid
// UTF-8 becomes '?', and a text longer than wanted is cut, "..." ending it.
// Escape sequences in such a text can thus neither move the cursor nor
// break a listing's lines and tabs apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// No cut.
constexpr size_t WHOLE_TEXT = SIZE_MAX;

// At most `max_characters` characters (not bytes), the "..." among them.
std::string printable_text(std::string_view text, size_t max_characters = WHOLE_TEXT);

// The same for a text shown on one line: a tab or line end is a blank, and
// the blanks at either end go.
std::string printable_line(std::string_view text, size_t max_characters = WHOLE_TEXT);

// `text` without the blanks at either end: spaces, tabs and line ends, or
// the characters `blanks` holds.
std::string trimmed(std::string_view text, std::string_view blanks = " \t\r\n");

// Whether `text` is valid UTF-8 throughout (no overlong forms, surrogates
// or code points above U+10FFFF).
bool is_utf8(std::string_view text);
