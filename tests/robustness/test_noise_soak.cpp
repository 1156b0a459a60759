// Noise soak: many whole flashing runs against a unit whose line flips bits
// at random in both directions. Every run must either succeed with the
// unit's flash equal to the image (and the unit's own verification 0xDD), or
// fail with a named status and a status text that says where. The figure
// that must stay zero is a success reported for a flash that differs from
// the image. The table of outcomes goes to standard output for the CI log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "status/status_codes.h"
#include "tests/robustness/flash_outcome.h"

namespace {

struct SoakRate {
    const char* label;  // used in test and property names
    double ber;         // bit-error rate per data bit, each direction
    uint32_t runs;
};

struct SoakTable {
    uint32_t runs = 0;
    uint32_t successes = 0;
    uint32_t false_successes = 0;      // success reported, flash differs: must stay 0
    uint32_t failures_image_whole = 0; // failure reported although the flash is whole
    uint32_t unnamed_failures = 0;     // failure without a status name or a status text
    uint64_t longest_ms = 0;
    std::map<std::string, uint32_t> failures;  // by status name
};

void print_table(const SoakRate& rate, const SoakTable& t) {
    std::printf("\nnoise soak, bit-error rate %s both ways\n", rate.label);
    std::printf("  %-34s %6u\n", "runs", t.runs);
    std::printf("  %-34s %6u\n", "successes", t.successes);
    for (const auto& [name, count] : t.failures) std::printf("  failed %-27s %6u\n", name.c_str(), count);
    std::printf("  %-34s %6u\n", "false successes", t.false_successes);
    std::printf("  %-34s %6u\n", "failures with the flash whole", t.failures_image_whole);
    std::printf("  %-34s %6.3f\n", "longest run, virtual s", static_cast<double>(t.longest_ms) / 1000.0);
    std::fflush(stdout);
}

class NoiseSoak : public testing::TestWithParam<SoakRate> {};

TEST_P(NoiseSoak, NeverReportsSuccessForAFlashThatDiffersFromTheImage) {
    const SoakRate& rate = GetParam();
    SoakTable t;
    for (uint32_t run = 0; run < rate.runs; ++run) {
        SimScenario world = scenario_of("");
        world.noise_ber_to_unit = rate.ber;
        world.noise_ber_to_host = rate.ber;
        world.seed = 0x5EED0000u + run;
        const FlashOutcome o = flash_once(world);

        ++t.runs;
        t.longest_ms = std::max(t.longest_ms, o.virtual_ms);
        if (o.status == VX_OK) {
            ++t.successes;
            const bool whole = o.flash_matches && o.counters.verified && o.counters.verification == 0xDD;
            if (!whole) {
                ++t.false_successes;
                ADD_FAILURE() << "seed " << world.seed << ": success reported, flash "
                              << (o.flash_matches ? "whole" : "differs") << ", unit's verification 0x" << std::hex
                              << static_cast<int>(o.counters.verification);
            }
            continue;
        }
        const std::string name = bare_status_name(o.status);
        ++t.failures[name];
        if (o.flash_matches) ++t.failures_image_whole;
        if (name.find("UNDEFINED") != std::string::npos || o.status_text.empty()) {
            ++t.unnamed_failures;
            ADD_FAILURE() << "seed " << world.seed << ": failure " << status_name(o.status) << " with status text '"
                          << o.status_text << "'";
        }
    }
    print_table(rate, t);

    const std::string prefix = std::string("ber_") + rate.label + "_";
    RecordProperty(prefix + "runs", static_cast<int>(t.runs));
    RecordProperty(prefix + "successes", static_cast<int>(t.successes));
    RecordProperty(prefix + "false_successes", static_cast<int>(t.false_successes));
    for (const auto& [name, count] : t.failures) RecordProperty(prefix + name, static_cast<int>(count));

    EXPECT_EQ(t.false_successes, 0u);
    EXPECT_EQ(t.unnamed_failures, 0u);
    EXPECT_EQ(t.successes + [&] {
        uint32_t n = 0;
        for (const auto& f : t.failures) n += f.second;
        return n;
    }(), t.runs);
}

// Run counts keep the whole soak well under a minute also in the sanitizer
// build; a run takes a few milliseconds of wall time on the virtual clock.
INSTANTIATE_TEST_SUITE_P(Rates, NoiseSoak,
                         testing::Values(SoakRate{"1e-5", 1e-5, 150}, SoakRate{"1e-4", 1e-4, 150},
                                         SoakRate{"1e-3", 1e-3, 150}),
                         [](const testing::TestParamInfo<SoakRate>& info) {
                             std::string name = std::string("ber_") + info.param.label;
                             std::replace(name.begin(), name.end(), '-', 'm');
                             return name;
                         });

}  // namespace
