// The lines every console view writes: the banner both forms print first,
// and the adapter a run opened.
#include "app/views/console_text.h"

#include <cstdio>

#include "build_settings/sdk_url.h"

void print_line(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void print_banner(int32_t unit_address) {
    print_line("");
    print_line(std::string("Ondrel ( ") + TARVO_SDK_URL + " )");
    print_line("Programmer for Tarvo family devices.");
    print_line("");
    print_line("");
    print_line("Try to flash Tarvo unit on address " + std::to_string(unit_address));
}

std::string adapter_line(const FlashResult& so_far) {
    std::string line = "Adapter: " + (so_far.serial.empty() ? std::string("(no serial number)") : so_far.serial);
    if (!so_far.description.empty()) line += " \"" + so_far.description + "\"";
    if (!so_far.port.empty()) line += " at " + so_far.port;
    return line;
}
