// Showing a run on the console.
#include "app/views/run_console.h"

#include <cstdio>

#include "app/console.h"
#include "status/status_codes.h"

void print_line(const char* text) {
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void print_advice(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::fprintf(stderr, "%s%s\n", line.empty() || line[0] == ' ' ? "" : "tarvo-flash: ", line.c_str());
    }
    std::fflush(stderr);
}

void print_version_line(const ImageFacts& image, const ConsoleStyle& style) {
    // The classic form names the image by its version text, as it always did.
    const std::string name = style.classic ? image.name : image_banner_text(image);
    const std::string line = "*** Update firmware to : " + name + " ***";
    print_line(line.c_str());
}

void ConsoleObserver::adapter_opened(const FlashResult& so_far) {
    if (style_.classic) return;
    std::string line = "Adapter: " + (so_far.serial.empty() ? std::string("(no serial number)") : so_far.serial);
    if (!so_far.description.empty()) line += " \"" + so_far.description + "\"";
    if (!so_far.port.empty()) line += " at " + so_far.port;
    print_line(line.c_str());
}

void ConsoleObserver::transfer_starting() {
    if (style_.bar) print_ruler();
}

void print_outcome(const FlashResult& result, const ConsoleStyle& style) {
    if (result.image_refused) return;  // the refusal has said it all
    if (result.flashed()) {
        print_line("");
        print_line("Device is flashed successfully.");
        print_line("");
    } else {
        // A failed ProgramStart continues the line on which the bar stands
        // with the engine's own text.
        if (result.stage == STAGE_PROGRAM_START) print_line(result.status_text.c_str());
        print_line(status_message(result.status, result.stage.c_str()));
        if (!style.classic && result.stopped == StopCause::deadline) {
            const std::string line = "The run was stopped at its deadline of " + deadline_text(style.deadline_ms) + ".";
            print_line(line.c_str());
        }
    }
    if (style.advice) print_advice(result.advice);
}
