// Names of the status codes and the status messages built from them.
#include "status/status_codes.h"

#include <cstdio>

#include "status/status_code_table.h"

namespace {

constexpr const char* UNDEFINED_STATUS_TEXT = "__????__UNDEFINED ERROR___";

// A stage text is cut to this many characters, so that the stage, " : " and
// the longest name text (53 characters) fit the message buffer with its
// terminator.
constexpr int MAX_STAGE_CHARS = 455;

char status_name_buffer[STATUS_NAME_BUFFER_SIZE];
char status_message_buffer[STATUS_MESSAGE_BUFFER_SIZE];

}  // namespace

const char* status_code_name(uint32_t code) {
    // Exact 32-bit match over the sorted table.
    const auto& table = STATUS_CODE_TABLE;
    std::size_t low = 0;
    std::size_t high = table.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (table[mid].code < code) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low < table.size() && table[low].code == code) return table[low].name;
    return UNDEFINED_STATUS_TEXT;
}

const char* status_name(uint32_t code) {
    // The decimal form is the code read as a signed 32-bit value.
    std::snprintf(status_name_buffer, sizeof status_name_buffer, "{%i(0x%02X): %s}",
                  static_cast<int>(static_cast<int32_t>(code)), code, status_code_name(code));
    return status_name_buffer;
}

const char* status_message(uint32_t code, const char* stage) {
    const char* name = status_name(code);
    if (stage != nullptr) {
        std::snprintf(status_message_buffer, sizeof status_message_buffer, "%.*s : %s", MAX_STAGE_CHARS, stage, name);
    } else {
        std::snprintf(status_message_buffer, sizeof status_message_buffer, "STATUS:>> %s", name);
    }
    return status_message_buffer;
}
