// Every unit of a gang, live: one line per unit while the runs go.
//
// On a terminal the lines stand in one block that is redrawn in place (ANSI
// cursor movement): the unit's name, its adapter, a bar and the percentage,
// then PASS, or FAIL with the failed stage, the status name and the engine's
// status text, the moment the unit's run ends. Elsewhere (a log, a pipe) a
// plain line is written for a unit at every tenth of its progress and at its
// end, so the lines of several units interleave as their runs go.
//
// The display knows nothing of processes: the gang run tells it what each
// unit's run reported, and it writes its text through the writer it is
// given, so one display serves one gang run, and a test reads its text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/run/unit_outcome.h"
#include "app/views/progress.h"

struct SlotState {
    enum class Phase { waiting, running, passed, failed };

    std::string name;     // as the summary names the unit
    std::string adapter;  // its adapter's serial number or USB place; "" when the name is that already
    Phase phase = Phase::waiting;
    int32_t percent = -1;  // the progress last reported, 0 to 100; -1: none yet
    std::string failure;   // Phase::failed: what failed ("transfer  CMD_RESPONSE_UNSUCCESS  [5 / 981] ...")

    bool ended() const { return phase == Phase::passed || phase == Phase::failed; }
};

// Each unit's slot on the display: its name, and its adapter when that is
// not its name.
std::vector<SlotState> gang_slots(const std::vector<GangUnit>& units);

// A unit's line: its name and adapter padded to the widths, then, while it
// runs, a bar of 20 characters and the percentage (`bar`) or the percentage
// alone; at its end PASS or FAIL and the failure. At most `columns`
// characters when that is not 0, not counting the colour of PASS (green)
// and FAIL (red) when `colour` (app/cli/colour.h).
std::string slot_line(const SlotState& slot, size_t name_width, size_t adapter_width, bool bar, size_t columns = 0,
                      bool colour = false);

class GangDisplay {
public:
    enum class Mode {
        redrawn,  // a terminal that takes cursor movement
        lines,    // a line per tenth and per end
        silent,   // nothing (--json: the events say it all)
    };
    using Writer = std::function<void(const std::string&)>;

    // `columns`: the terminal's width, 0 when not known; lines are kept
    // shorter than it so none wraps and the block keeps its height.
    // `colour`: PASS and FAIL painted.
    GangDisplay(Mode mode, std::vector<SlotState> slots, size_t columns, Writer write, bool colour = false);

    // The block's first drawing (redrawn); nothing otherwise.
    void begin();
    // Unit k reported `percent`; a unit that has ended takes no more.
    void progress(size_t k, int32_t percent);
    // Unit k's run ended: flashed, or failed with what `slot_failure_text` says (app/run/outcome_text.h).
    void passed(size_t k);
    void failed(size_t k, const std::string& failure);
    // A line for the operator while the units run ("Ctrl-C: ..."): under
    // the block, which stays above it and keeps being redrawn; a plain line
    // elsewhere; nothing when silent.
    void note(const std::string& text);

    const std::vector<SlotState>& slots() const { return slots_; }

private:
    void show(size_t k);
    std::string line(size_t k) const;

    Mode mode_;
    std::vector<SlotState> slots_;
    size_t columns_;
    Writer write_;
    bool colour_;
    size_t name_width_ = 0;
    size_t adapter_width_ = 0;
    std::vector<TenthCounter> shown_tenth_;  // lines: the last tenth written per unit
    size_t lines_below_ = 0;                 // redrawn: notes written under the block
};
