// --color: when PASS and FAIL are painted, and how a painted word reads.
#include <gtest/gtest.h>

#include <string>

#include "app/cli/colour.h"

namespace {

TEST(Colour, PaintsOnATerminalOnlyAndHeedsNoColorUnlessAskedAlways) {
    struct Case {
        ColorWhen when;
        bool terminal;
        const char* no_color;  // NO_COLOR's value; null: unset
        bool painted;
    };
    const Case cases[] = {
        {ColorWhen::automatic, true, nullptr, true},
        {ColorWhen::automatic, true, "", true},  // set but empty: as unset
        {ColorWhen::automatic, true, "1", false},
        {ColorWhen::automatic, false, nullptr, false},  // a pipe or a file
        {ColorWhen::always, true, "1", true},
        {ColorWhen::always, false, nullptr, false},  // never into a pipe or a file
        {ColorWhen::never, true, nullptr, false},
        {ColorWhen::never, false, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colour_wanted(c.when, c.terminal, c.no_color), c.painted)
            << static_cast<int>(c.when) << " terminal=" << c.terminal
            << " NO_COLOR=" << (c.no_color != nullptr ? c.no_color : "(unset)");
    }
}

TEST(Colour, APaintedWordIsTheSameWordBetweenItsColourAndTheReset) {
    EXPECT_EQ(painted("PASS", true, true), "\x1b[32mPASS\x1b[0m");
    EXPECT_EQ(painted("FAIL", false, true), "\x1b[31mFAIL\x1b[0m");
    EXPECT_EQ(painted("PASS", true, false), "PASS");
    EXPECT_EQ(painted("FAIL", false, false), "FAIL");
}

}  // namespace
