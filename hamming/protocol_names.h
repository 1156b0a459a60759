// Names of frame types, frame bytes, command codes and reply codes, for
// diagnostics. Each function returns text in a 64-byte buffer of its own
// that the next call of the same function overwrites.
#pragma once

#include <cstdint>

const char* FrameTypeName(uint32_t type_index);
const char* TypeByteName(uint32_t byte);
const char* CommandCodeName(uint32_t code);
const char* ReplyCodeName(uint32_t code);
