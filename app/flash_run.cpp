// One flashing run: open the adapter, load the compiled-in image, flash.
#include <cstdio>

#include "app/console.h"
#include "app/flash_one.h"
#include "app/standin_policy.h"
#include "firmware/firmware.h"
#include "programming/tprogramming.h"
#include "status/status_codes.h"

namespace {
constexpr uint32_t LINK_BAUD_RATE = 250000;
constexpr uint32_t LINK_READ_TIMEOUT_MS = 1000;
}  // namespace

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

bool flash_unit(int32_t unit_address) {
    TProgramming& engine = *g_programming;

    if (!image_may_be_flashed(firmware_image, firmware_image_size)) return false;

    uint32_t status = engine.open(LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
    if (status != VX_OK) {
        print_line(status_message(status, STAGE_OPEN));
        // Standard output says what failed; what to do about a port that is
        // there but cannot be opened goes beside it.
        if (status != NO_FTDI_COMM_DEVICES) print_advice(open_failure_advice(AdapterChoice{}, status));
        return true;
    }

    // An image buffer that cannot be had is reported like any failed stage.
    try {
        status = engine.LoadData(firmware_image, firmware_image_size);
    } catch (E_ERROR_CODES thrown) {
        status = thrown;
    }
    if (status != VX_OK) {
        print_line(status_message(status, STAGE_LOAD_DATA));
        return true;
    }

    print_ruler();
    engine.progress_callback = print_progress;
    status = engine.ProgramStart(unit_address);
    if (status == VX_OK) {
        print_line("");
        print_line("Device is flashed successfully.");
        print_line("");
        return true;
    }
    print_line(engine.status_text);
    print_line(status_message(status, STAGE_PROGRAM_START));
    return true;
}
