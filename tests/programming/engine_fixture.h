// An engine opened on a simulated adapter, for tests of whole flashing runs
// on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "hamming/frame_codec.h"
#include "programming/tprogramming.h"
#include "sim/sim_control.h"
#include "status/status_codes.h"

// Progress reports of the run under test.
inline std::vector<int32_t>& progress_log() {
    static std::vector<int32_t> log;
    return log;
}
inline void record_progress(int32_t percentage) { progress_log().push_back(percentage); }

inline SimScenario scenario(const std::string& text) {
    SimScenario s;
    std::string error;
    EXPECT_TRUE(sim_scenario_from_text(text.c_str(), &s, &error)) << text << ": " << error;
    return s;
}

class EngineRun : public testing::Test {
protected:
    // Starts the simulated world, opens the adapter as the console does and
    // loads the image; mode 1 resets the unit by RTS.
    void start(const SimScenario& world, int32_t mode = 0, const uint8_t* image = firmware_image,
               uint32_t image_size = firmware_image_size) {
        sim_reset(world);
        progress_log().clear();
        engine_ = std::make_unique<TProgramming>(mode);
        ASSERT_EQ(engine_->open(250000, 1000), VX_OK);
        ASSERT_EQ(engine_->LoadData(image, image_size), VX_OK);
        engine_->progress_callback = record_progress;
    }
    void start(const std::string& text, int32_t mode = 0) { start(scenario(text), mode); }

    uint32_t flash(int32_t address = 5) { return engine_->ProgramStart(address); }
    TProgramming& engine() { return *engine_; }

    // Host bytes of every write, in order.
    static std::vector<std::vector<uint8_t>> host_writes() {
        std::vector<std::vector<uint8_t>> writes;
        for (const SimWireEvent& e : sim_transcript_events())
            if (e.kind == SimEventKind::host_bytes) writes.push_back(e.bytes);
        return writes;
    }

    static std::string transcript(bool timestamps = true) {
        SimTranscriptOptions options;
        options.timestamps = timestamps;
        options.summarise_packets = true;
        return sim_transcript_text(options);
    }

    void TearDown() override { engine_.reset(); }

private:
    std::unique_ptr<TProgramming> engine_;
};
