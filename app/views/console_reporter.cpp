// The console's view: the classic form's lines, and the option form's: the
// adapter, a bar of '#' on a terminal or a line per tenth elsewhere, a
// gang's live lines and summary, a station's verdicts and counts.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/cli/colour.h"
#include "app/run/outcome_text.h"
#include "app/views/console_text.h"
#include "app/views/gang_display.h"
#include "app/views/progress.h"
#include "app/views/reporters.h"
#include "app/views/station_display.h"
#include "platform/os_standard_streams.h"
#include "status/status_codes.h"

namespace {

// Each unit of a gang, live, through the display's lines; whole lines only,
// however many gangs write at once.
class ConsoleGang : public GangReporter {
public:
    // The writer keeps a reference to the caller's mutex, not a copy, so that mutex must outlive
    // this object. ConsoleReporter passes its own output_, so a gang reporter has to be destroyed
    // before the reporter that made it.
    ConsoleGang(GangDisplay::Mode mode, const std::vector<GangUnit>& units, size_t columns, bool colour,
                std::mutex& output)
        : display_(
              mode, gang_slots(units), columns,
              [&output](const std::string& text) {
                  // Held for one piece of text from the display, which is a whole line, a whole
                  // block or one complete redraw, so another thread's text cannot land inside it.
                  const std::lock_guard<std::mutex> held(output);
                  std::fwrite(text.data(), 1, text.size(), stdout);
                  std::fflush(stdout);
              },
              colour) {
        // The block has to be on the terminal before any unit reports, because each redraw moves
        // the cursor up into it.
        display_.begin();
    }
    void unit_progress(size_t k, int32_t percent) override { display_.progress(k, percent); }
    void unit_ended(size_t k, const GangOutcome& outcome, bool /*told_by_run*/) override {
        if (outcome.flashed()) {
            display_.passed(k);
        } else {
            display_.failed(k, outcome_brief(outcome));
        }
    }
    void note(const std::string& text) override { display_.note(text); }

private:
    GangDisplay display_;
};

// Run events write without the lock, while gang and station events take output_, since several
// threads may report then. The mutex is not recursive: a method that already holds it must call
// print_line and never say.
class ConsoleReporter : public Reporter {
public:
    explicit ConsoleReporter(const ConsoleStyle& style) : style_(style) {}

    void run_began(const RunIdentity& run, bool /*own_run*/) override { print_banner(run.address); }
    void image_ready(const ImageFacts& image) override {
        // The classic form names the image by its version text, as it always did.
        const std::string name = style_.classic ? image.name : image_banner_text(image);
        print_line("*** Update firmware to : " + name + " ***");
    }
    void image_failed(uint32_t status, const char* stage) override { print_line(status_message(status, stage)); }
    void adapter_opened(const FlashResult& so_far) override {
        if (style_.classic) return;
        print_line(adapter_line(so_far));
    }
    // The ruler ends with an open '[' and no line end, so the '#' of the following progress calls
    // continue that line.
    void transfer_starting() override {
        if (style_.bar) bar_.ruler();
    }
    void progress(int32_t percent) override {
        if (style_.bar) {
            bar_.show(percent);
        } else {
            tenths_.show(percent);
        }
    }
    // Prints at most one verdict: nothing when the run ended at its image or the image was
    // refused, the success lines when flashed, else the failure with its status and stage.
    void run_ended(const RunIdentity& /*run*/, const FlashResult& result, const std::string& /*record_json*/) override {
        // A run that ended at its image has said why; a refusal says it all.
        if (result.stage_reached == RunStage::image || result.image_refused) return;
        if (result.flashed()) {
            print_line("");
            print_line(painted("Device is flashed successfully.", true, style_.colour));
            print_line("");
            return;
        }
        // A failed ProgramStart continues the line on which the bar stands
        // with the engine's own text.
        if (result.stage == STAGE_PROGRAM_START) print_line(result.status_text);
        print_line(painted(status_message(result.status, result.stage.c_str()), false, style_.colour));
        // Only the option form explains a deadline stop, as a further line after the failure
        // message; the classic form keeps to the message alone.
        if (!style_.classic && result.stopped == StopCause::deadline) {
            print_line("The run was stopped at its deadline of " + deadline_text(style_.deadline_ms) + ".");
        }
    }
    // Waits for input so the console stays open until the operator has read it. In batch mode it
    // returns before the prompt, so an unattended run does not block on standard input.
    void run_over() override {
        if (style_.batch) return;
        print_line("");
        print_line("Press ENTER to continue.");
        (void)std::getchar();
    }

    std::unique_ptr<GangReporter> gang_began(const GangStart& gang) override {
        // A gang for a station's plugged slot gets no heading and plain lines, with 0 columns
        // because those lines are not cut. gang_ended skips the same gangs.
        if (gang.plugged_slot) {
            return std::make_unique<ConsoleGang>(GangDisplay::Mode::lines, gang.units, 0, style_.colour, output_);
        }
        std::string names;
        // The separator goes before each name but the first: units A and B give "A, B".
        for (const GangUnit& unit : gang.units) names += (names.empty() ? "" : ", ") + unit.name;
        const size_t n = gang.units.size();
        say("Flashing " + std::to_string(n) + " unit" + (n == 1 ? "" : "s") + " at once, through " + names + ".");
        // Redrawing needs both a terminal and cursor movement; a log or pipe would otherwise fill
        // with escape sequences.
        const GangDisplay::Mode mode = os_stdout_is_terminal() && os_stdout_takes_cursor_movement()
                                           ? GangDisplay::Mode::redrawn
                                           : GangDisplay::Mode::lines;
        // Zero or a negative value becomes 0, width not known. Cast directly, a negative number
        // would turn into a huge size_t.
        const int columns = os_stdout_columns();
        return std::make_unique<ConsoleGang>(mode, gang.units, columns > 0 ? static_cast<size_t>(columns) : 0,
                                             style_.colour, output_);
    }
    void gang_ended(const GangStart& gang, const std::vector<GangOutcome>& outcomes, int /*status*/) override {
        if (gang.plugged_slot) return;  // the station's cycle sums it up
        // The longest name sets the column width, so it has to be found before the first summary
        // line is written.
        size_t width = 0;
        size_t flashed = 0;
        for (size_t k = 0; k < outcomes.size(); ++k) {
            width = std::max(width, outcomes[k].name.size());
            if (outcomes[k].flashed()) ++flashed;
        }
        // Held across the whole summary so no other thread's line splits it.
        const std::lock_guard<std::mutex> held(output_);
        print_line("");
        for (const GangOutcome& outcome : outcomes) print_line(gang_summary_line(outcome, width));
        print_line("");
        const size_t n = outcomes.size();
        print_line(std::to_string(flashed) + " of " + std::to_string(n) + " unit" + (n == 1 ? "" : "s") + " flashed.");
    }

    void session_began(const std::string& session_id) override { say("Station session " + session_id + "."); }
    void station_prompt(const std::string& text) override {
        say("");
        say(text);
    }
    void station_status(const std::string& text) override { say(text); }
    void waiting(const std::string& text) override { say(text); }
    void notice(const std::string& text) override { say(text); }
    // One lock covers the verdicts and the counts, so the cycle's result stays together on the
    // console.
    void cycle_ended(const std::vector<GangOutcome>& outcomes, const SessionCounts& counts) override {
        const std::lock_guard<std::mutex> held(output_);
        print_station_verdicts(outcomes, os_stdout_is_terminal(), style_.colour);
        print_line(station_counts_line(counts));
    }
    void session_ended(const SessionCounts& counts) override {
        const std::lock_guard<std::mutex> held(output_);
        print_station_summary(counts);
    }

private:
    // Takes output_ for a single line. Calling it with the lock already held would lock the mutex
    // twice on one thread.
    void say(const std::string& line) {
        const std::lock_guard<std::mutex> held(output_);
        print_line(line);
    }

    ConsoleStyle style_;
    ProgressBar bar_;
    TenthLines tenths_;
    std::mutex output_;  // whole lines on standard output, whatever thread writes them
};

}  // namespace

std::unique_ptr<Reporter> console_reporter(const ConsoleStyle& style) {
    return std::make_unique<ConsoleReporter>(style);
}
