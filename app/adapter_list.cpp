// --list: every adapter the driver finds, one line each, fields separated by
// tabs so that a script can cut them apart:
//   INDEX  SERIAL  DESCRIPTION  PORT  CHIP  STATE
// An unknown field is "-". STATE is available, busy, no-permission, missing
// or unknown, with a detail in parentheses when there is one. What the
// operator can do about a port that cannot be opened goes to standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/exit_status.h"
#include "app/operator_console.h"
#include "platform/port_service.h"
#include "status/status_codes.h"
#include "transport/tftdi.h"

namespace {

std::string field(const char* text) {
    if (text == nullptr || *text == '\0') return "-";
    std::string value = text;
    // A tab or line end inside a field would break the line apart.
    for (char& c : value) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return value;
}

}  // namespace

int list_adapters() {
    const int32_t count = TFTDI::FTDI_getDevNum();
    if (count < 0) {
        std::fprintf(stderr, "tarvo-flash: the adapters could not be listed: %s\n",
                     status_name(static_cast<uint32_t>(-count)));
        return exit_code(ExitStatus::no_adapter);
    }
    if (count == 0) std::fputs("tarvo-flash: no FTDI adapter found.\n", stderr);

    std::vector<std::string> advice;
    for (int i = 0; i < count; ++i) {
        const std::string serial = field(TFTDI::serial_number_at(i));
        const std::string description = field(TFTDI::description_at(i));
        const port_report report = port_report_at(i);
        std::string state = port_access_word(report.access);
        if (!report.access_note.empty()) state += " (" + report.access_note + ")";
        std::printf("%d\t%s\t%s\t%s\t%s\t%s\n", i, serial.c_str(), description.c_str(), field(report.path.c_str()).c_str(),
                    field(report.chip.c_str()).c_str(), state.c_str());
        advice.insert(advice.end(), report.advice.begin(), report.advice.end());
    }
    std::fflush(stdout);
    print_advice(advice);
    return exit_code(ExitStatus::flashed);
}
