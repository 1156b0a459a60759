// The wording of a run's outcome.
#include "app/run/outcome_text.h"

#include <cstdio>

#include "platform/os_signals.h"
#include "status/printable_text.h"
#include "status/status_codes.h"

namespace {

// What a summary line says of a run that did not flash its unit.
std::string failure_text(const FlashResult& r) {
    // The stop comes first: run_flash records a stopped run with a failing status such as
    // TIMEOUT_ERROR, so in another order an interruption would read as a timeout.
    if (r.stopped == StopCause::signal) {
        std::string text = std::string("interrupted by ") + os_signal_name(r.stop_signal);
        if (r.stage_reached == RunStage::transfer) {
            text += " at block " + std::to_string(r.blocks_sent) + " of " + std::to_string(r.block_count);
        }
        return text;
    }
    if (r.image_refused) return "image refused";
    return status_message(r.status, r.stage.c_str());
}

}  // namespace

std::string slot_failure_text(const FlashResult& r) {
    // image_failure gives a refused image an empty stage and status 0, so the stage and status
    // wording below does not fit it.
    if (r.image_refused) return "image refused";
    std::string text = run_stage_word(r.stage_reached);
    if (r.stopped == StopCause::signal) {
        text += "  interrupted by ";
        text += os_signal_name(r.stop_signal);
        return printable_line(text);
    }
    text += "  ";
    text += status_code_name(r.status);
    const std::string said = printable_line(r.status_text);
    // The test is on the cleaned text, so the gap is added only when something is left to show.
    if (!said.empty()) text += "  " + said;
    return printable_line(text);
}

std::string outcome_brief(const GangOutcome& outcome) {
    // For units that did not flash: slot_failure_text has no wording for success.
    return outcome.handed ? slot_failure_text(outcome.record) : gang_result_text(outcome);
}

std::string gang_result_text(const GangOutcome& outcome) {
    std::string result;
    if (!outcome.handed) {
        result = outcome.ended;
    } else if (outcome.record.flashed()) {
        result = "flashed";
    } else {
        result = failure_text(outcome.record);
    }
    // The text may come from an adapter.
    return printable_text(result);
}

std::string gang_summary_line(const GangOutcome& outcome, size_t name_width) {
    std::string line = outcome.name;
    // A name longer than the width is kept whole, and the test keeps the unsigned subtraction from
    // wrapping. "bay 3" at width 8 gets three blanks.
    if (line.size() < name_width) line.append(name_width - line.size(), ' ');
    const std::string result = gang_result_text(outcome);
    char elapsed[32];
    // One decimal is kept: 5840 ms reads "5.8 s".
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", static_cast<double>(outcome.elapsed_ms) / 1000.0);
    return line + "  " + result + "  " + elapsed;
}

const char* verdict_word(const GangOutcome& outcome) { return outcome.flashed() ? "PASS" : "FAIL"; }
