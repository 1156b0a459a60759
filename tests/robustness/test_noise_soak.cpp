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
#include <ostream>
#include <string>

#include "status/status_codes.h"
#include "tests/robustness/figures.h"
#include "tests/robustness/flash_outcome.h"

namespace {

struct SoakRate {
    const char* label;  // used in test, file and property names
    const char* world;  // scenario text the noise is added to
    double ber;         // bit-error rate per data bit, each direction
    uint32_t runs;
};

void PrintTo(const SoakRate& rate, std::ostream* out) {
    *out << rate.runs << " runs at " << rate.ber << ' ' << rate.world;
}

struct SoakTable {
    uint32_t runs = 0;
    uint32_t successes = 0;
    uint32_t false_successes = 0;       // success reported, flash differs: must stay 0
    uint32_t failures_image_whole = 0;  // failure reported although the flash is whole
    uint32_t unnamed_failures = 0;      // failure without a status name or a status text
    uint64_t longest_ms = 0;
    std::map<std::string, uint32_t> failures;  // by status name
};

std::string count_line(const std::string& label, uint64_t count) {
    char text[96];
    std::snprintf(text, sizeof text, "  %-36s %7llu\n", label.c_str(), static_cast<unsigned long long>(count));
    return text;
}

std::string table_text(const SoakRate& rate, const SoakTable& t) {
    char head[160];
    std::snprintf(head, sizeof head, "noise soak %s: bit-error rate %g both ways%s%s\n", rate.label, rate.ber,
                  *rate.world != '\0' ? ", " : "", rate.world);
    std::string out = head;
    out += count_line("runs", t.runs);
    out += count_line("successes", t.successes);
    for (const auto& [name, count] : t.failures) out += count_line("failed " + name, count);
    out += count_line("false successes", t.false_successes);
    out += count_line("failures with the flash whole", t.failures_image_whole);
    char longest[96];
    std::snprintf(longest, sizeof longest, "  %-36s %7.3f\n", "longest run, virtual s",
                  static_cast<double>(t.longest_ms) / 1000.0);
    return out + longest;
}

class NoiseSoak : public testing::TestWithParam<SoakRate> {};

TEST_P(NoiseSoak, NeverReportsSuccessForAFlashThatDiffersFromTheImage) {
    const SoakRate& rate = GetParam();
    SoakTable t;
    for (uint32_t run = 0; run < rate.runs; ++run) {
        SimScenario world = scenario_of(rate.world);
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
    publish_figures(std::string("noise_soak_") + rate.label, table_text(rate, t));

    const std::string prefix = std::string("ber_") + rate.label + "_";
    RecordProperty(prefix + "runs", static_cast<int>(t.runs));
    RecordProperty(prefix + "successes", static_cast<int>(t.successes));
    RecordProperty(prefix + "false_successes", static_cast<int>(t.false_successes));
    for (const auto& [name, count] : t.failures) RecordProperty(prefix + name, static_cast<int>(count));

    EXPECT_EQ(t.false_successes, 0u);
    EXPECT_EQ(t.unnamed_failures, 0u);
}

// Run counts keep the whole soak well under a minute also in the sanitizer
// build; a run takes a few milliseconds of wall time on the virtual clock.
INSTANTIATE_TEST_SUITE_P(Rates, NoiseSoak,
                         testing::Values(SoakRate{"1e-5", "", 1e-5, 500}, SoakRate{"1e-4", "", 1e-4, 500},
                                         SoakRate{"1e-3", "", 1e-3, 500},
                                         SoakRate{"1e-4_hamming_way", "raw_answer=none", 1e-4, 200}),
                         [](const testing::TestParamInfo<SoakRate>& info) {
                             std::string name = std::string("ber_") + info.param.label;
                             std::replace(name.begin(), name.end(), '-', 'm');
                             return name;
                         });

}  // namespace
