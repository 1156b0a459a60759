// One unit flashed through one chosen adapter: open it, load the image into
// the engine, bring the unit into its bootloader and send the image; then
// the record of how far it got and why it ended.

#include "app/image/image_source.h"
#include "app/run/adapter_open.h"
#include "app/run/flash_result.h"
#include "app/run/reporter.h"
#include "app/run/run_advice.h"
#include "platform/os_services.h"
#include "platform/os_signals.h"
#include "status/status_codes.h"

namespace {

// The engine tells its progress through a plain function; it is passed on
// to the reporter of the run going on on this thread, for as long as the
// transfer lasts.
thread_local Reporter* transfer_reporter = nullptr;

void tell_progress(int32_t percentage) {
    if (transfer_reporter != nullptr) transfer_reporter->progress(percentage);
}

class ProgressRelay {
public:
    ProgressRelay(TProgramming& engine, Reporter* reporter) {
        transfer_reporter = reporter;
        engine.progress_callback = reporter != nullptr ? tell_progress : nullptr;
    }
    ~ProgressRelay() { transfer_reporter = nullptr; }
    ProgressRelay(const ProgressRelay&) = delete;
    ProgressRelay& operator=(const ProgressRelay&) = delete;
};

// How far the engine got with a ProgramStart that did not succeed.
RunStage stage_of_failure(const TProgramming& engine) {
    if (engine.GetBlockCount() == 0) return RunStage::bootloader;
    if (engine.GetBlocksSent() < engine.GetBlockCount()) return RunStage::transfer;
    return RunStage::verification;
}

}  // namespace

const char* run_stage_word(RunStage stage) {
    switch (stage) {
        case RunStage::image: return "image";
        case RunStage::open: return "open";
        case RunStage::load: return "load";
        case RunStage::bootloader: return "bootloader";
        case RunStage::transfer: return "transfer";
        case RunStage::verification: return "verification";
        case RunStage::done: return "done";
    }
    return "";
}

FlashResult image_failure(int32_t unit_address, const LoadedImage* image, uint32_t status, const char* stage,
                          bool refused) {
    FlashResult result;
    result.unit_address = unit_address;
    if (image != nullptr) result.image = image->facts;
    result.image_refused = refused;
    result.stage = refused ? "" : stage;
    result.status = refused ? 0 : status;
    return result;
}

FlashResult run_flash(TProgramming& engine, const FlashJob& job) {
    FlashResult result;
    result.unit_address = job.unit_address;
    result.image = job.image->facts;
    const uint64_t start = os_tick_ms();
    auto finish = [&](RunStage stage, const char* label, uint32_t status) {
        result.stage_reached = stage;
        result.stage = label;
        result.status = status;
        result.status_text = engine.status_text;
        result.resends = engine.GetResendCount();
        result.block_count = engine.GetBlockCount();
        result.blocks_sent = engine.GetBlocksSent();
        result.elapsed_ms = os_tick_ms() - start;
        if (status != VX_OK) {
            if (os_stop_signal() != 0) {
                result.stopped = StopCause::signal;
                result.stop_signal = os_stop_signal();
            } else if (engine.deadline_passed() && status == TIMEOUT_ERROR) {
                result.stopped = StopCause::deadline;
            }
        }
        add_outcome_advice(result);
        return result;
    };

    engine.set_deadline(job.deadline_tick);
    engine.set_stop_request(os_stop_flag());
    if (os_stop_signal() != 0) return finish(RunStage::open, STAGE_OPEN, TIMEOUT_ERROR);

    const AdapterSnapshot adapters =
        job.adapters != nullptr ? *job.adapters : AdapterSnapshot::take(adapters_meant_by(job.adapter));
    uint32_t status = open_chosen_adapter(engine, adapters, job.adapter, result);
    if (status != VX_OK) return finish(RunStage::open, STAGE_OPEN, status);
    if (job.reporter != nullptr) job.reporter->adapter_opened(result);
    // A stop that came while the adapter was opened ends the run before
    // anything is sent.
    if (os_stop_signal() != 0) return finish(RunStage::open, STAGE_OPEN, TIMEOUT_ERROR);

    // The image, read and judged before the adapter was opened, is copied
    // into the engine. A buffer that cannot be had is reported like any
    // failed stage.
    try {
        status = engine.LoadData(job.image->bytes.data(), static_cast<uint32_t>(job.image->bytes.size()));
    } catch (E_ERROR_CODES thrown) {
        status = thrown;
    }
    if (status != VX_OK) return finish(RunStage::load, STAGE_LOAD_DATA, status);

    if (job.reporter != nullptr) job.reporter->transfer_starting();
    {
        const ProgressRelay relay(engine, job.reporter);
        status = engine.ProgramStart(job.unit_address);
    }
    return finish(status == VX_OK ? RunStage::done : stage_of_failure(engine), STAGE_PROGRAM_START, status);
}

const char* result_word(const FlashResult& result) {
    if (result.image_refused) return "image_refused";
    if (result.stopped == StopCause::signal) return "interrupted";
    if (result.flashed()) return "flashed";
    switch (result.stage_reached) {
        case RunStage::image:
        case RunStage::load: return "image_failed";
        case RunStage::open: return "no_adapter";
        case RunStage::bootloader:
        case RunStage::transfer:
        case RunStage::verification:
        case RunStage::done: break;
    }
    return "unit_failed";
}

int exit_status_of(const FlashResult& result) {
    if (result.stopped == StopCause::signal) return os_stop_exit_status(result.stop_signal);
    // Otherwise the status follows the outcome's word.
    const std::string word = result_word(result);
    if (word == "flashed") return exit_code(ExitStatus::flashed);
    if (word == "no_adapter") return exit_code(ExitStatus::no_adapter);
    if (word == "image_failed" || word == "image_refused") return exit_code(ExitStatus::image_failed);
    return exit_code(ExitStatus::unit_failed);
}
