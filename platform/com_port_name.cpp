// Windows' names of serial ports (com_port_name.h).
#include "platform/com_port_name.h"

#include <charconv>
#include <cstring>

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int com_port_number_of(const char* name) {
    if (name == nullptr) return -1;
    const char* p = name;
    // The device-path form: \\.\ before the name.
    if (p[0] == '\\' && p[1] == '\\' && p[2] == '.' && p[3] == '\\') p += 4;
    if (upper(p[0]) != 'C' || upper(p[1]) != 'O' || upper(p[2]) != 'M') return -1;
    p += 3;
    if (*p < '1' || *p > '9') return -1;  // no digit, 0, or a leading zero
    const char* end = p + std::strlen(p);
    int number = 0;
    const auto [stop, error] = std::from_chars(p, end, number);
    return error == std::errc() && stop == end && number <= COM_PORT_NUMBER_MAX ? number : -1;
}

std::string com_port_name(long number) {
    if (number < 1 || number > COM_PORT_NUMBER_MAX) return "";
    return "COM" + std::to_string(number);
}
