#include "tests/robustness/flash_outcome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "firmware/firmware.h"
#include "platform/os_services.h"
#include "programming/tprogramming.h"
#include "status/status_codes.h"

FlashOutcome flash_once(const SimScenario& world, int32_t mode, int32_t address) {
    FlashOutcome outcome;
    sim_reset(world);
    auto engine = std::make_unique<TProgramming>(mode);
    const uint32_t opened = engine->open(250000, 1000);
    EXPECT_EQ(opened, VX_OK) << status_name(opened);
    const uint32_t loaded = engine->LoadData(firmware_image, firmware_image_size);
    EXPECT_EQ(loaded, VX_OK) << status_name(loaded);
    if (opened != VX_OK || loaded != VX_OK) {
        outcome.status = opened != VX_OK ? opened : loaded;
        return outcome;
    }

    outcome.status = engine->ProgramStart(address);
    outcome.virtual_ms = os_tick_ms();
    outcome.status_text = engine->status_text;
    engine.reset();  // closes the adapter, as main does before its prompt

    const std::vector<uint8_t>& flash = sim_unit_flash();
    outcome.flash_matches = flash.size() == firmware_image_size &&
                            std::memcmp(flash.data(), firmware_image, firmware_image_size) == 0;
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
    if (colon == std::string::npos || text.size() < colon + 3) return text;
    return text.substr(colon + 2, text.size() - colon - 3);
}
