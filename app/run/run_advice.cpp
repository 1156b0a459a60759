// Advice for the operator, from the record of a run.
#include "app/run/run_advice.h"

#include <cstdio>

#include "app/run/flash_result.h"
#include "platform/os_signals.h"
#include "platform/port_service.h"
#include "status/status_codes.h"

namespace {

std::string block_text(const FlashResult& r) {
    return "block " + std::to_string(r.blocks_sent) + " of " + std::to_string(r.block_count);
}

// Where a stopped run was when it stopped.
std::string stopped_where(const FlashResult& r) {
    // Each phrase ends a sentence begun by add_outcome_advice, hence no capital and no full stop.
    // The done stage has none, since run_flash marks a run as stopped only when its status is a
    // failure, and reaches done only with VX_OK.
    switch (r.stage_reached) {
        case RunStage::image: return "before the adapter was opened";
        case RunStage::open:
            // The open stage also covers a stop noticed just after the adapter was opened, so the
            // stage alone cannot tell the two moments apart.
            return r.adapter_opened ? "as the adapter was opened, before anything was sent to the unit"
                                    : "before the adapter was opened";
        case RunStage::load: return "before anything was sent to the unit";
        case RunStage::bootloader: return "while the unit was being brought into its bootloader";
        case RunStage::transfer: return "at " + block_text(r);
        case RunStage::verification: return "while waiting for the unit's verification byte";
        case RunStage::done: break;
    }
    return "";
}

// Whether a stopped run may have changed the unit's flash.
bool unit_touched(const FlashResult& r) {
    // The bootloader stage counts as untouched: stage_of_failure reports it only while the
    // engine's block count is still zero.
    return r.stage_reached == RunStage::transfer || r.stage_reached == RunStage::verification;
}

// What a run stopped after the first block leaves in the unit.
std::string incomplete_firmware(const FlashResult& r) {
    // At verification every block has been sent and only the unit's answer is missing; in the
    // transfer stage at least one block was not sent. The two leading blanks make print_advice
    // treat the line as a continuation.
    return r.stage_reached == RunStage::verification
               ? "  The unit's new firmware was not confirmed: flash the unit again before it is used."
               : "  The unit's firmware is incomplete: flash the unit again before it is used.";
}

}  // namespace

std::vector<std::string> no_adapter_advice() {
    // A serial port of another maker's chip is no adapter of ours: say
    // which driver has it rather than to check a cable that is plugged in.
    const std::vector<foreign_port> others = foreign_serial_ports();
    if (others.empty()) return {"no FTDI adapter is attached (or the adapters cannot be listed); check the cable."};
    std::vector<std::string> advice{"no FTDI adapter is attached; the serial ports there belong to other chips:"};
    // Indented, so that print_advice puts the programme's name on the heading line alone and the
    // ports read as its list.
    for (const foreign_port& port : others) advice.push_back("  " + foreign_port_text(port));
    advice.push_back("  The programme drives FTDI adapters only (USB vendor 0403); use one of them.");
    return advice;
}

// Reads the stage, status, block counts and stop cause, so finish in run_flash calls it after
// setting them. It appends without clearing: a second call on the same record would repeat the
// lines. A stop is dealt with before the stages, because a stopped run also carries a failed
// stage, and advice on cables or power would mislead there.
void add_outcome_advice(FlashResult& r) {
    std::vector<std::string>& advice = r.advice;
    if (r.stopped == StopCause::signal) {
        advice.push_back(std::string("the run was stopped by ") + os_signal_name(r.stop_signal) + " " +
                         stopped_where(r) + ".");
        if (unit_touched(r)) {
            // When no adapter was opened neither line is added, as the first line already says
            // that the run stopped before that.
            advice.push_back(incomplete_firmware(r));
        } else if (r.adapter_opened) {
            advice.push_back("  The unit's firmware was not changed; flash it again when ready.");
        }
        return;
    }
    if (r.stopped == StopCause::deadline) {
        advice.push_back("the run reached its deadline " + stopped_where(r) + ".");
        if (unit_touched(r)) advice.push_back(incomplete_firmware(r));
        return;
    }
    // What remains below concerns the unit and its bus. A failure to open the adapter or to load
    // the image gets no lines from here.
    if (r.flashed() || r.stage_reached == RunStage::open || r.stage_reached == RunStage::image ||
        r.stage_reached == RunStage::load) {
        return;
    }
    // Only the low 16 bits are shown, as an unsigned number: -1 reads 65535 and 65537 reads 1.
    const std::string address = std::to_string(r.unit_address & 0xFFFF);
    switch (r.stage_reached) {
        case RunStage::bootloader:
            advice.push_back("the unit at address " + address + " did not come into its bootloader.");
            advice.push_back("  Check that the unit has power, that the bus is wired to the adapter, and that " +
                             address + " is the unit's address.");
            break;
        case RunStage::transfer:
            advice.push_back("the transfer broke off at " + block_text(r) + ".");
            advice.push_back("  Check the cable and the bus for loose contacts and noise, then flash the unit again;");
            advice.push_back("  its firmware is incomplete until then.");
            break;
        case RunStage::verification:
            // ERR_CHECKSUM is worded as an image the unit did not confirm; another status at this
            // stage is worded as an answer that never came.
            if (r.status == ERR_CHECKSUM) {
                advice.push_back("the unit did not confirm the image it received.");
                advice.push_back("  Flash it again; if it refuses the image again, the image may not fit this unit.");
            } else {
                advice.push_back("the unit took every block but sent no verification byte.");
                advice.push_back("  Flash it again; its firmware may be incomplete.");
            }
            break;
        // The first three have returned above. They are listed so that the switch names every
        // stage and a compiler can point out a new one left unhandled.
        case RunStage::image:
        case RunStage::open:
        case RunStage::load:
        case RunStage::done: break;
    }
}

void print_advice(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // A line that is empty or begins with a blank is printed as it stands. "the transfer broke
        // off ..." gets the name in front, "  Check the cable ..." does not.
        std::fprintf(stderr, "%s%s\n", line.empty() || line[0] == ' ' ? "" : "tarvo-flash: ", line.c_str());
    }
    std::fflush(stderr);
}
