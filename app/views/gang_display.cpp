// The live lines of a gang's units.
#include "app/views/gang_display.h"

#include <algorithm>
#include <utility>

#include "app/cli/colour.h"
#include "status/printable_text.h"

namespace {

// Keeps a slot of state per unit and turns it into text for the writer. Progress, passed and
// failed check and change slot k, then show formats its line through slot_line and writes it as
// the mode asks. The constructor measures the columns once, so every later line keeps the same
// alignment. In redrawn mode begin must come first, and nothing else may move the cursor, since
// show counts its way up from below the block and its notes.
constexpr size_t BAR_WIDTH = 20;

void pad(std::string& text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
}

}  // namespace

std::vector<SlotState> gang_slots(const std::vector<GangUnit>& units) {
    std::vector<SlotState> slots;
    for (const GangUnit& unit : units) {
        SlotState slot;
        slot.name = unit.name;
        // Left empty when it would repeat the name. If that holds for every unit, the adapter
        // width stays 0 and slot_line drops the column.
        if (unit.adapter.text != unit.name) slot.adapter = unit.adapter.text;
        slots.push_back(slot);
    }
    return slots;
}

std::string slot_line(const SlotState& slot, size_t name_width, size_t adapter_width, bool bar, size_t columns,
                      bool colour) {
    std::string line = printable_line(slot.name);
    pad(line, name_width);
    if (adapter_width > 0) {
        line += "  ";
        line += printable_line(slot.adapter);
        // Pads the line as a whole: with widths 8 and 10 the adapter column ends at 8 + 2 + 10 =
        // 20.
        pad(line, name_width + 2 + adapter_width);
    }
    line += "  ";
    const size_t verdict_at = line.size();  // where PASS or FAIL stands
    switch (slot.phase) {
        case SlotState::Phase::passed: line += "PASS"; break;
        case SlotState::Phase::failed: line += "FAIL  " + printable_line(slot.failure); break;
        case SlotState::Phase::waiting:
        case SlotState::Phase::running: {
            const int32_t p = std::clamp(slot.percent, -1, 100);
            if (bar) {
                // Integer division rounds down: 47 % gives 47 * 20 / 100 = 9 '#' and 11 spaces.
                const size_t filled = p < 0 ? 0 : static_cast<size_t>(p) * BAR_WIDTH / 100;
                line += '[';
                line.append(filled, '#');
                line.append(BAR_WIDTH - filled, ' ');
                line += "]  ";
                if (p >= 0) {
                    const std::string figure = std::to_string(p);
                    // Right-aligns the figure in three places, so 7 gets two spaces and 100 none,
                    // and the % sign stays put.
                    line.append(3 - std::min<size_t>(3, figure.size()), ' ');
                    line += figure + " %";
                }
            } else {
                line += p < 0 ? std::string("starting") : std::to_string(p) + " %";
            }
            break;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // A line as wide as the terminal would wrap on some and not on others.
    if (columns > 1 && line.size() > columns - 1) line.resize(columns - 1);
    constexpr size_t VERDICT_WIDTH = 4;
    // Painting comes after the cut, so colour codes neither count towards the width nor get cut in
    // half. A verdict the cut has shortened stays unpainted.
    if (colour && slot.ended() && line.size() >= verdict_at + VERDICT_WIDTH) {
        line.replace(verdict_at, VERDICT_WIDTH,
                     painted(line.substr(verdict_at, VERDICT_WIDTH), slot.phase == SlotState::Phase::passed, true));
    }
    return line;
}

GangDisplay::GangDisplay(Mode mode, std::vector<SlotState> slots, size_t columns, Writer write, bool colour)
    : mode_(mode),
      slots_(std::move(slots)),
      columns_(columns),
      write_(std::move(write)),
      colour_(colour),
      shown_tenth_(slots_.size()) {
    // Measures the printable form, since that is the text slot_line pads.
    for (const SlotState& slot : slots_) {
        name_width_ = std::max(name_width_, printable_line(slot.name).size());
        adapter_width_ = std::max(adapter_width_, printable_line(slot.adapter).size());
    }
}

std::string GangDisplay::line(size_t k) const {
    return slot_line(slots_[k], name_width_, adapter_width_, mode_ == Mode::redrawn,
                     mode_ == Mode::redrawn ? columns_ : 0, colour_);
}

void GangDisplay::begin() {
    if (mode_ != Mode::redrawn) return;
    std::string block;
    for (size_t k = 0; k < slots_.size(); ++k) block += line(k) + "\n";
    write_(block);
}

void GangDisplay::progress(size_t k, int32_t percent) {
    if (k >= slots_.size() || slots_[k].ended()) return;
    // The lower bound of 0 lets a first report of 0 pass the next check, as a new slot stands at
    // -1.
    const int32_t p = std::clamp(percent, 0, 100);
    if (p <= slots_[k].percent) return;
    slots_[k].phase = SlotState::Phase::running;
    slots_[k].percent = p;
    if (mode_ == Mode::lines) {
        // Reports of 38, 43 and 47 write "30 %", "40 %" and nothing: the slot takes the tenth, not
        // the figure reported.
        const int32_t tenth = shown_tenth_[k].next(p);
        if (tenth < 0) return;
        slots_[k].percent = tenth;
    }
    show(k);
}

void GangDisplay::passed(size_t k) {
    if (k >= slots_.size() || slots_[k].ended()) return;
    slots_[k].phase = SlotState::Phase::passed;
    show(k);
}

void GangDisplay::failed(size_t k, const std::string& failure) {
    if (k >= slots_.size() || slots_[k].ended()) return;
    slots_[k].phase = SlotState::Phase::failed;
    slots_[k].failure = failure;
    show(k);
}

void GangDisplay::note(const std::string& text) {
    if (mode_ == Mode::silent) return;
    std::string line = printable_line(text);
    // A wrapped note would take two rows while lines_below_ counts one, and later redraws would
    // hit the wrong line.
    if (mode_ == Mode::redrawn && columns_ > 1 && line.size() > columns_ - 1) line.resize(columns_ - 1);
    write_(line + "\n");
    if (mode_ == Mode::redrawn) ++lines_below_;
}

void GangDisplay::show(size_t k) {
    switch (mode_) {
        case Mode::silent: return;
        case Mode::lines: write_(line(k) + "\n"); return;
        case Mode::redrawn: {
            // The cursor stands at the start of the line under the block and
            // its notes: up to unit k's line, the line anew, and back down.
            const std::string up = std::to_string(slots_.size() - k + lines_below_);
            // Erasing to the end of the line removes what a longer earlier text left behind.
            write_("\x1b[" + up + "A\r" + line(k) + "\x1b[K\x1b[" + up + "B\r");
            return;
        }
    }
}
