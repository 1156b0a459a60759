// The live lines of a gang's units, as text: a unit's line for each state it
// can be in, what a failed run's line says, and the block a terminal shows
// after each report (the writer collects the text, a small terminal model
// applies the cursor movement) or the lines written elsewhere.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "app/run/outcome_text.h"
#include "app/views/gang_display.h"
#include "status/status_codes.h"
#include "tests/app/terminal_screen.h"

namespace {

using Phase = SlotState::Phase;

// Builds one unit's state in a single expression, so the tables below can hold it inline. The
// failure text is optional because only a failed unit's line shows it.
SlotState slot(const std::string& name, const std::string& adapter, Phase phase, int32_t percent,
               const std::string& failure = "") {
    SlotState s;
    s.name = name;
    s.adapter = adapter;
    s.phase = phase;
    // A percent of -1 stands for no progress reported yet: the bar then stays empty with no number
    // after it, while a reported 0 prints "0 %".
    s.percent = percent;
    s.failure = failure;
    return s;
}

// ---- a unit's line -------------------------------------------------------------

struct LineCase {
    // Becomes the last part of the test's name through the generator at the instantiation, so it
    // must be unique in the table and hold only letters, digits and underscores.
    const char* name;
    SlotState slot;
    // The widths the two columns are padded to, with two spaces after each. With a name width of
    // 6, "bay 1" gets one space of padding and then the gap, three spaces in all. An adapter width
    // of 0 drops that column together with its gap.
    size_t name_width, adapter_width;
    // Chooses between the drawn bar and plain words for a waiting or running unit. A unit that has
    // ended reads PASS or FAIL in both forms.
    bool bar;
    // The terminal's width, where 0 means no limit. Any other value leaves room for one character
    // less than itself.
    size_t columns;
    std::string line;
};

// GoogleTest finds this by the argument's type and prints the case's name; without it a failure
// would show the struct as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class SlotLine : public testing::TestWithParam<LineCase> {};

TEST_P(SlotLine, ShowsTheUnitItsAdapterAndWhereItsRunStands) {
    const LineCase& c = GetParam();
    EXPECT_EQ(slot_line(c.slot, c.name_width, c.adapter_width, c.bar, c.columns), c.line);
}

// The bar has 20 cells, one for each 5 percent: 45 fills nine of them, and 250 is held to 100 and
// fills all 20. In the cut case 20 columns leave 19 characters, so "SIM3  FAIL  " takes 12 and
// seven letters of "transfer" remain.
const LineCase kLineCases[] = {
    {"waiting_bar", slot("bay 1", "1-1.2", Phase::waiting, -1), 6, 5, true, 0, "bay 1   1-1.2  [                    ]"},
    {"waiting_plain", slot("bay 1", "1-1.2", Phase::waiting, -1), 6, 5, false, 0, "bay 1   1-1.2  starting"},
    {"running_bar", slot("bay 1", "1-1.2", Phase::running, 45), 5, 5, true, 0,
     "bay 1  1-1.2  [#########           ]   45 %"},
    {"running_plain", slot("bay 1", "1-1.2", Phase::running, 40), 5, 5, false, 0, "bay 1  1-1.2  40 %"},
    {"full_bar", slot("SIM1", "", Phase::running, 100), 4, 0, true, 0, "SIM1  [####################]  100 %"},
    {"past_full_is_full", slot("SIM1", "", Phase::running, 250), 4, 0, true, 0, "SIM1  [####################]  100 %"},
    {"passed", slot("SIM1", "", Phase::passed, 100), 8, 0, true, 0, "SIM1      PASS"},
    {"failed", slot("SIM3", "", Phase::failed, 0, "transfer  CMD_RESPONSE_UNSUCCESS  [5 / 981] Communication break !"),
     4, 0, false, 0, "SIM3  FAIL  transfer  CMD_RESPONSE_UNSUCCESS  [5 / 981] Communication break !"},
    // Names and texts from a map or an adapter cannot move the cursor.
    {"control_characters", slot("bay\x1b[2J", "1-1\n.2", Phase::failed, 0, "open\r\nX\x07"), 8, 6, false, 0,
     "bay?[2J   1-1 .2  FAIL  open  X?"},
    // On a terminal a line never reaches its last column, so none wraps.
    {"cut_to_the_terminal", slot("SIM3", "", Phase::failed, 0, "transfer  CMD_RESPONSE_UNSUCCESS"), 4, 0, true, 20,
     "SIM3  FAIL  transfe"},
};
INSTANTIATE_TEST_SUITE_P(Table, SlotLine, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// ---- what a failed run's line says ---------------------------------------------

FlashResult failed_at(RunStage stage, uint32_t status, const std::string& text) {
    // Sets just the stage, the status and its text. A test that needs an interrupted run adds the
    // stop cause and the signal to the result itself.
    FlashResult r;
    r.stage_reached = stage;
    r.status = status;
    r.status_text = text;
    return r;
}

// --color: only PASS or FAIL is painted, and the width a terminal allows is
// counted without the colour; a word the width cuts is left plain.
TEST(SlotLine, PaintsTheVerdictAloneAndCountsNoColourInTheWidth) {
    SlotState passed;
    passed.name = "bay 1";
    passed.phase = SlotState::Phase::passed;
    passed.percent = 100;
    SlotState failed;
    failed.name = "bay 2";
    failed.phase = SlotState::Phase::failed;
    failed.percent = 40;
    failed.failure = "transfer  ERR";
    // The copy keeps the 40 percent and the failure text, so its expected line also shows that a
    // failure text is ignored while the phase is running.
    SlotState running = failed;
    running.phase = SlotState::Phase::running;
    struct Case {
        const SlotState* slot;
        size_t columns;
        bool colour;
        const char* line;
    };
    // The colour codes take no columns: at 15 columns the visible text "bay 2  FAIL  t" is 14
    // characters long, though the string holds nine more bytes of escapes. At 10 columns only "FA"
    // fits, and it carries no codes, so no colour is left switched on by a cut.
    const Case cases[] = {
        {&passed, 0, true, "bay 1  \x1b[32mPASS\x1b[0m"},
        {&failed, 0, true, "bay 2  \x1b[31mFAIL\x1b[0m  transfer  ERR"},
        {&failed, 15, true, "bay 2  \x1b[31mFAIL\x1b[0m  t"},
        {&failed, 10, true, "bay 2  FA"},
        {&failed, 0, false, "bay 2  FAIL  transfer  ERR"},
        {&running, 0, true, "bay 2  [########            ]   40 %"},
    };
    for (const Case& c : cases) EXPECT_EQ(slot_line(*c.slot, 5, 0, true, c.columns, c.colour), c.line);
}

// The parts are joined by two spaces, and an empty engine text leaves no trailing gap. Line breaks
// around the engine's text are dropped, and an escape character inside it turns into a question
// mark.
TEST(SlotFailureText, NamesTheStageTheStatusAndTheEnginesText) {
    FlashResult interrupted = failed_at(RunStage::transfer, TIMEOUT_ERROR, "[9 / 981] No ACK.");
    // The stop cause takes precedence: the stage is still named, but neither the timeout status
    // nor the "No ACK." text appears in the expected line.
    interrupted.stopped = StopCause::signal;
    interrupted.stop_signal = SIGINT;
    FlashResult refused;
    // A refused image is reported by itself, without a stage or a status.
    refused.image_refused = true;
    const struct {
        FlashResult record;
        std::string text;
    } cases[] = {
        {failed_at(RunStage::transfer, CMD_RESPONSE_UNSUCCESS, "\r\n[5 / 981] Communication break !\r\n"),
         "transfer  CMD_RESPONSE_UNSUCCESS  [5 / 981] Communication break !"},
        {failed_at(RunStage::open, VX_FT_DEVICE_NOT_OPENED, ""), "open  VX_FT_DEVICE_NOT_OPENED"},
        {failed_at(RunStage::bootloader, TIMEOUT_ERROR, "no\x1b[1Aanswer"), "bootloader  TIMEOUT_ERROR  no?[1Aanswer"},
        {interrupted, "transfer  interrupted by SIGINT"},
        {refused, "image refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(slot_failure_text(c.record), c.text);
}

// ---- the block on a terminal, and the lines elsewhere --------------------------

// A report the gang run passes on: progress (percent >= 0), a pass, or a
// failure (failure text set).
struct Report {
    size_t unit;
    // Decides what kind of report this is, so it must be negative for a pass or a failure.
    int32_t percent;
    bool passed;
    std::string failure;
};
Report progress(size_t unit, int32_t percent) { return {unit, percent, false, ""}; }
Report pass(size_t unit) { return {unit, -1, true, ""}; }
Report fail(size_t unit, const std::string& failure) { return {unit, -1, false, failure}; }

void tell(GangDisplay& display, const Report& r) {
    // Percent is looked at first and 0 counts as progress; the passed flag matters only when
    // percent is negative.
    if (r.percent >= 0) {
        display.progress(r.unit, r.percent);
    } else if (r.passed) {
        display.passed(r.unit);
    } else {
        display.failed(r.unit, r.failure);
    }
}

// Only the middle unit has an adapter text. The columns are as wide as their longest entries, 8
// and 5, so a line of a unit without an adapter has nine spaces before its state: two gaps of two
// around five blanks.
std::vector<SlotState> three_units() {
    return {slot("SIM00001", "", Phase::waiting, -1), slot("bay 2", "1-1.2", Phase::waiting, -1),
            slot("SIM00003", "", Phase::waiting, -1)};
}

struct Step {
    Report report;
    std::vector<std::string> screen;  // the whole screen after it
};

TEST(GangDisplayOnATerminal, RedrawsEachUnitsLineInPlaceAndShowsAFailureAtOnce) {
    std::string written;
    // The lambda holds a reference to the string, which is why the string is declared before the
    // display and outlives it.
    GangDisplay display(GangDisplay::Mode::redrawn, three_units(), 0, [&](const std::string& t) { written += t; });
    // Stands for output that was on the screen before the block. Each expected screen starts with
    // this line, so a redraw that climbed one row too far would show up as a mismatch.
    written = "Flashing 3 units at once.\n";
    display.begin();
    // The terminal model replays the whole text from its start, so the string must keep growing
    // and is not cleared between steps.
    EXPECT_EQ(terminal_screen(written),
              (std::vector<std::string>{"Flashing 3 units at once.", "SIM00001         [                    ]",
                                        "bay 2     1-1.2  [                    ]",
                                        "SIM00003         [                    ]"}));
    const Step steps[] = {
        {progress(0, 10),
         {"Flashing 3 units at once.", "SIM00001         [##                  ]   10 %",
          "bay 2     1-1.2  [                    ]", "SIM00003         [                    ]"}},
        {progress(2, 0),
         {"Flashing 3 units at once.", "SIM00001         [##                  ]   10 %",
          "bay 2     1-1.2  [                    ]", "SIM00003         [                    ]    0 %"}},
        // The third unit fails while the others run: its line says so now.
        {fail(2, "transfer  CMD_RESPONSE_UNSUCCESS"),
         {"Flashing 3 units at once.", "SIM00001         [##                  ]   10 %",
          "bay 2     1-1.2  [                    ]", "SIM00003         FAIL  transfer  CMD_RESPONSE_UNSUCCESS"}},
        // A report that comes after a unit's end, or goes back, changes nothing.
        {progress(2, 50),
         {"Flashing 3 units at once.", "SIM00001         [##                  ]   10 %",
          "bay 2     1-1.2  [                    ]", "SIM00003         FAIL  transfer  CMD_RESPONSE_UNSUCCESS"}},
        {progress(1, 60),
         {"Flashing 3 units at once.", "SIM00001         [##                  ]   10 %",
          "bay 2     1-1.2  [############        ]   60 %", "SIM00003         FAIL  transfer  CMD_RESPONSE_UNSUCCESS"}},
        {progress(1, 30),
         {"Flashing 3 units at once.", "SIM00001         [##                  ]   10 %",
          "bay 2     1-1.2  [############        ]   60 %", "SIM00003         FAIL  transfer  CMD_RESPONSE_UNSUCCESS"}},
        {pass(0),
         {"Flashing 3 units at once.", "SIM00001         PASS", "bay 2     1-1.2  [############        ]   60 %",
          "SIM00003         FAIL  transfer  CMD_RESPONSE_UNSUCCESS"}},
        {pass(1),
         {"Flashing 3 units at once.", "SIM00001         PASS", "bay 2     1-1.2  PASS",
          "SIM00003         FAIL  transfer  CMD_RESPONSE_UNSUCCESS"}},
    };
    // The steps share one display and build on each other, so their order matters: the late
    // progress of unit 2 is ignored only because its failure came earlier, and the 30 of unit 1
    // because 60 came before it.
    for (const Step& step : steps) {
        tell(display, step.report);
        EXPECT_EQ(terminal_screen(written), step.screen) << "after a report of unit " << step.report.unit;
    }
    // What comes after the block begins under it.
    written += "3 of 3 ended.\n";
    // The text was appended without any cursor movement, so it lands on its own row only if the
    // last redraw left the cursor at the start of the row below the block.
    EXPECT_EQ(terminal_screen(written).back(), "3 of 3 ended.");
}

// After two notes the top of the block lies five rows above the cursor, three units and two notes,
// so a redraw has to allow for the notes as well as the units.
TEST(GangDisplayOnATerminal, KeepsRedrawingTheBlockAboveTheNotesWrittenUnderIt) {
    std::string written;
    GangDisplay display(GangDisplay::Mode::redrawn, three_units(), 0, [&](const std::string& t) { written += t; });
    display.begin();
    tell(display, progress(0, 10));
    display.note("Ctrl-C: the session ends after this cycle.");
    // The line break inside the note comes out as a space. The note thus takes a single row, and
    // the distance back up to the block stays right.
    display.note("second\nnote");
    tell(display, progress(1, 60));
    tell(display, pass(0));
    tell(display, fail(2, "open"));
    // The comparison covers the whole screen, so a leftover copy of the block or an overwritten
    // note would fail it too.
    EXPECT_EQ(terminal_screen(written),
              (std::vector<std::string>{"SIM00001         PASS", "bay 2     1-1.2  [############        ]   60 %",
                                        "SIM00003         FAIL  open", "Ctrl-C: the session ends after this cycle.",
                                        "second note"}));
}

TEST(GangDisplayElsewhere, WritesALineAtEachNewTenthAndAtTheEnd) {
    std::string written;
    GangDisplay display(GangDisplay::Mode::lines, three_units(), 80, [&](const std::string& t) { written += t; });
    display.begin();
    EXPECT_EQ(written, "") << "no block to draw";
    // Tenths are tracked for each unit separately. For unit 0, the 4 and the 19 fall in tenths
    // already written and add no line; the first report of unit 1, 35, is written as its tenth,
    // "30 %". The 90 after unit 2 has failed and the second pass of unit 0 come after an end and
    // are dropped.
    const Report reports[] = {progress(0, 0),
                              progress(0, 4),
                              progress(0, 10),
                              progress(0, 19),
                              progress(1, 35),
                              progress(2, 0),
                              fail(2, "open  VX_FT_DEVICE_NOT_OPENED"),
                              progress(2, 90),
                              progress(0, 100),
                              pass(0),
                              pass(0),
                              fail(1, "x")};
    for (const Report& r : reports) tell(display, r);
    display.note("a note");
    EXPECT_EQ(written,
              "SIM00001         0 %\n"
              "SIM00001         10 %\n"
              "bay 2     1-1.2  30 %\n"
              "SIM00003         0 %\n"
              "SIM00003         FAIL  open  VX_FT_DEVICE_NOT_OPENED\n"
              "SIM00001         100 %\n"
              "SIM00001         PASS\n"
              "bay 2     1-1.2  FAIL  x\n"
              "a note\n");
}

// Silence concerns the output only: reports still update the units' states, which can be read back
// through slots() in the order the units were given.
TEST(GangDisplaySilent, WritesNothing) {
    std::string written;
    GangDisplay display(GangDisplay::Mode::silent, three_units(), 80, [&](const std::string& t) { written += t; });
    display.begin();
    tell(display, progress(0, 50));
    tell(display, fail(1, "open"));
    tell(display, pass(0));
    display.note("a note");
    EXPECT_EQ(written, "");
    EXPECT_EQ(display.slots()[0].phase, Phase::passed);
    EXPECT_EQ(display.slots()[1].phase, Phase::failed);
}

}  // namespace
