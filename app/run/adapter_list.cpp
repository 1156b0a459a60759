// --list: every adapter the driver finds, one line each, fields separated by
// tabs so that a script can cut them apart:
//   INDEX  SERIAL  DESCRIPTION  PORT  CHIP  STATE  LOCATION
// An unknown field is "-". LOCATION, the USB place, came last, so that a
// script that takes the first six fields keeps working. STATE is available, busy, unverified, unusable,
// no-permission, missing or unknown (platform/port_service.h), with a detail
// in parentheses when there is one. What the
// operator can do about a port that cannot be opened goes to standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "app/run/adapter_snapshot.h"
#include "app/run/exit_status.h"
#include "app/run/run_advice.h"
#include "platform/port_service.h"
#include "status/status_codes.h"

namespace {

std::string field(const std::string& text) {
    std::string value = text.c_str();  // up to a NUL, as the line would print it
    if (value.empty()) return "-";
    // A tab or line end inside a field would break the line apart.
    for (char& c : value) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return value;
}

}  // namespace

int list_adapters() {
    const AdapterSnapshot snapshot = AdapterSnapshot::take(every_adapter);
    const std::vector<ListedAdapter>& adapters = snapshot.adapters;
    if (snapshot.failure != 0) {
        std::fprintf(stderr, "tarvo-flash: the adapters could not be listed: %s\n", status_name(snapshot.failure));
        return exit_code(ExitStatus::no_adapter);
    }
    std::vector<std::string> advice;
    if (adapters.empty()) {
        std::fputs("tarvo-flash: no FTDI adapter found.\n", stderr);
        // A serial port of another maker's chip is named with its driver.
        const std::vector<std::string> others = no_adapter_advice();
        if (others.size() > 1) advice = others;
    }

    for (const ListedAdapter& adapter : adapters) {
        const port_report& report = adapter.port;
        std::string state = port_access_word(report.access);
        if (!report.access_note.empty()) state += " (" + report.access_note + ")";
        std::printf("%d\t%s\t%s\t%s\t%s\t%s\t%s\n", adapter.index, field(adapter.serial).c_str(),
                    field(adapter.description).c_str(), field(report.path).c_str(), field(report.chip).c_str(),
                    state.c_str(), field(report.location).c_str());
        advice.insert(advice.end(), report.advice.begin(), report.advice.end());
    }
    std::fflush(stdout);
    print_advice(advice);
    return exit_code(ExitStatus::flashed);
}
