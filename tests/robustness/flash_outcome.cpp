/*
 * Runs the flashing job against a freshly reset simulation and gathers the engine's result
 * together with the simulated unit's flash and counters. The simulation is shared by the whole
 * process, so each run replaces the previous world and runs cannot overlap.
 */
#include "tests/robustness/flash_outcome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/image/image_source.h"
#include "app/run/flash_result.h"
#include "firmware/firmware.h"
#include "platform/os_services.h"
#include "programming/tprogramming.h"
#include "status/status_codes.h"

FlashOutcome flash_once(const SimScenario& world, int32_t mode, int32_t address) {
    FlashOutcome outcome;
    sim_reset(world);
    auto engine = std::make_unique<TProgramming>(mode);
    const LoadedImage image = builtin_image();
    FlashJob job;
    job.unit_address = address;
    job.image = &image;
    outcome.record = run_flash(*engine, job);
    // Non-fatal, because gtest's ASSERT macros need a void function; the outcome is still filled
    // in.
    EXPECT_TRUE(outcome.record.stage == STAGE_PROGRAM_START)
        << "the run ended at " << outcome.record.stage << " with " << status_name(outcome.record.status);

    outcome.status = outcome.record.status;
    // Read before the engine is destroyed, so closing adds nothing to the measured time.
    outcome.virtual_ms = os_tick_ms();
    outcome.status_text = outcome.record.status_text;
    engine.reset();  // closes the adapter, as main does before its prompt

    const std::vector<uint8_t>& flash = sim_unit_flash();
    // The size test comes first, keeping memcmp inside a shorter flash.
    outcome.flash_matches =
        flash.size() == firmware_image_size && std::memcmp(flash.data(), firmware_image, firmware_image_size) == 0;
    outcome.counters = sim_unit_counters();
    return outcome;
}

SimScenario scenario_of(const std::string& text) {
    SimScenario s;
    std::string error;
    EXPECT_TRUE(sim_scenario_from_text(text.c_str(), &s, &error)) << text << ": " << error;
    return s;
}

std::string bare_status_name(uint32_t status) {
    const std::string text = status_name(status);
    const size_t colon = text.find(": ");
    // Without this guard the unsigned length below could wrap.
    if (colon == std::string::npos || text.size() < colon + 3) return text;
    // For the 40-character "{61444(0xF004): ERR_FTDI_READ_LESS_DATA}" the colon is at 14, giving
    // 23 characters from 16, without the brace.
    return text.substr(colon + 2, text.size() - colon - 3);
}
