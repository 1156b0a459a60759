// Making outside text printable.
#include "status/printable_text.h"

namespace {

// Length of the valid UTF-8 sequence at text[i] and its code point; 0 when
// the bytes there are no valid sequence (overlong forms, surrogates and
// values beyond U+10FFFF included).
size_t utf8_sequence(std::string_view text, size_t i, char32_t& code) {
    // Bytes are compared as unsigned, since a plain char may be signed and would make every lead
    // from 0x80 up negative.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    char32_t min;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before the loop reads its
    // continuation bytes.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool control(char32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

}  // namespace

std::string printable_text(std::string_view text, size_t max_characters) {
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < text.size();) {
        // Tested only while input remains, so a text of exactly max_characters is returned uncut.
        // With a limit of 5, "abcdefg" is cut back from "abcde" to "ab" and ends as "ab...".
        if (characters == max_characters) {
            // Cut: the last three characters kept make room for "...".
            size_t drop = 3;
            while (drop > 0 && !out.empty()) {
                // Remove one whole character (its continuation bytes too).
                while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0u) == 0x80u) out.pop_back();
                if (!out.empty()) out.pop_back();
                --drop;
            }
            return out + "...";
        }
        char32_t code = 0;
        const size_t length = utf8_sequence(text, i, code);
        if (length == 0 || control(code)) {
            out += '?';
            // An invalid byte is skipped alone, so decoding resumes at the very next byte; a
            // two-byte C1 control is skipped whole and gives a single '?'.
            i += length == 0 ? 1 : length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
        ++characters;
    }
    return out;
}

std::string printable_line(std::string_view text, size_t max_characters) {
    // Blanks are handled before printable_text runs, which would turn tabs and line ends into '?'.
    std::string blanked = trimmed(text);
    for (char& c : blanked) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return printable_text(blanked, max_characters);
}

std::string trimmed(std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    // Nothing but blanks, or an empty text: substr would throw if given npos as its start.
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// Control characters pass this test, as only the encoding is checked.
bool is_utf8(std::string_view text) {
    char32_t code = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8_sequence(text, i, code);
        if (length == 0) return false;
        i += length;
    }
    return true;
}
