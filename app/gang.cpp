// Flashing through several adapters at once: the outcome of each run and
// its summary line.
#include "app/gang.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "transport/tftdi.h"

namespace {

// Holds the pieces for flashing through several adapters, each in a child process of its own.
// gang_adapter_serials says which adapters can take part, and gang_child_args builds the command
// line for one of them. Once a child has ended, gang_outcome judges it from how it ended and what
// its console said. gang_summary_line and gang_exit_status then turn the outcomes into the lines
// and the single status of the whole gang.
constexpr std::string_view SUCCESS_LINE = "Device is flashed successfully.";
constexpr std::string_view FLASHED = "flashed";

// A status message as the console prints it: "STAGE : {N(0xH): NAME}".
bool is_status_message(std::string_view line) {
    // A stage name must stand before the brace, hence brace > 0. back() needs a line that is not
    // empty, which the successful find before it guarantees.
    const size_t brace = line.find(" : {");
    return brace != std::string_view::npos && brace > 0 && line.back() == '}';
}

// The result text of one line of a child's console: printable characters only.
std::string printable(std::string_view line) {
    std::string text;
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, fall
    // below 0x20 and turn into '?'.
    for (char c : line) text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return text;
}

}  // namespace

// A child that never started, was stopped at the deadline or died by a signal is settled first, in
// that order; its output is read only if it ended by itself.
GangOutcome gang_outcome(const std::string& serial, const OsChildRun& run) {
    GangOutcome outcome;
    outcome.serial = serial;
    outcome.elapsed_ms = run.elapsed_ms;
    if (!run.started) {
        outcome.result = "not started: " + run.start_error;
        return outcome;
    }
    if (run.stopped_at_deadline) {
        outcome.result = "stopped at the deadline";
        return outcome;
    }
    if (run.signal != 0) {
        outcome.result = "ended by signal " + std::to_string(run.signal);
        return outcome;
    }

    bool success_line = false;
    std::string_view last_message;
    // The views point into run.output and copy nothing; the chosen line is copied only when it
    // becomes the result.
    std::string_view rest = run.output;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // Without a final line end, `end` is npos: substr then takes all that is left and the loop
        // stops after this line.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Drops the carriage return of a CRLF line end, which would spoil both comparisons below.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == SUCCESS_LINE) success_line = true;
        if (is_status_message(line)) last_message = line;
    }
    // Both signs are needed: the success line with a non-zero exit status does not count as
    // flashed.
    if (success_line && run.exit_code == 0) {
        outcome.flashed = true;
        outcome.result = FLASHED;
    } else if (!last_message.empty()) {
        outcome.result = printable(last_message);
    } else {
        outcome.result = "no outcome (exit status " + std::to_string(run.exit_code) + ")";
    }
    return outcome;
}

std::string gang_summary_line(const GangOutcome& outcome, size_t serial_width) {
    std::string line = outcome.serial;
    // The check keeps the unsigned subtraction from wrapping when the serial number is wider than
    // the column.
    if (line.size() < serial_width) line.append(serial_width - line.size(), ' ');
    char elapsed[32];
    // One decimal is shown: 12345 ms gives "12.3 s".
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", static_cast<double>(outcome.elapsed_ms) / 1000.0);
    return line + "  " + outcome.result + "  " + elapsed;
}

std::vector<std::string> gang_adapter_serials() {
    std::vector<std::string> serials;
    const int32_t count = TFTDI::FTDI_getDevNum();
    for (int32_t i = 0; i < count; ++i) {
        const char* serial = TFTDI::serial_number_at(i);
        // Children are told their adapter by serial number, so one without a number cannot take
        // part, and a repeated number is listed once.
        if (serial == nullptr || *serial == '\0') continue;
        if (std::find(serials.begin(), serials.end(), serial) != serials.end()) continue;
        serials.emplace_back(serial);
    }
    return serials;
}

std::vector<std::string> gang_child_args(const RunOptions& options, const std::string& serial) {
    std::vector<std::string> args{"--batch", "--serial=" + serial,
                                  "--address=" + std::to_string(options.unit_address.value_or(0))};
    if (!options.image_path.empty()) args.push_back("--image=" + options.image_path);
    if (options.hw_reset) args.push_back("--hw-reset");
    if (options.deadline_ms != 0) {
        char seconds[32];
        // Padding to three digits keeps the milliseconds exact: 2500 gives "2.500" and 90005 gives
        // "90.005", not "90.5".
        std::snprintf(seconds, sizeof seconds, "%u.%03u", options.deadline_ms / 1000, options.deadline_ms % 1000);
        args.push_back(std::string("--deadline=") + seconds);
    }
    if (!options.log_path.empty()) args.push_back("--log=" + options.log_path);
    if (options.trace_level != 0) {
        args.push_back("--trace=" + std::to_string(options.trace_level));
        if (!options.trace_path.empty()) args.push_back("--trace-file=" + options.trace_path);
    }
    return args;
}

// outcomes[k] and runs[k] must belong to the same child. The first unit not flashed decides; with
// no outcomes at all the result is 0.
int gang_exit_status(const std::vector<GangOutcome>& outcomes, const std::vector<OsChildRun>& runs) {
    for (size_t k = 0; k < outcomes.size(); ++k) {
        if (outcomes[k].flashed) continue;
        const OsChildRun& run = runs[k];
        const bool own_status = run.started && !run.stopped_at_deadline && run.signal == 0;
        // A child's own status is passed on only if it is 1, 3, 4 or 5. Anything else, such as 0
        // without the success line, becomes 1.
        if (own_status && run.exit_code >= 1 && run.exit_code <= 5 && run.exit_code != 2) return run.exit_code;
        return 1;
    }
    return 0;
}
