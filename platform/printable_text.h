// Text that another programme wrote (its command line, its name) made safe
// to show on a terminal and in a listing: every control character, C0, DEL
// and C1 alike, and every byte that is not part of valid UTF-8 becomes '?',
// and the text is cut to a number of characters with "..." at the end.
// Escape sequences in a process's arguments can thus neither move the
// cursor nor break a listing's lines and tabs apart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string printable_text(std::string_view text, size_t max_characters = 60);
