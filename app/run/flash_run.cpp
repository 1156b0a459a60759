// One unit flashed through one chosen adapter: open it, load the image into
// the engine, bring the unit into its bootloader and send the image; then
// the record of how far it got and why it ended.
#include <algorithm>
#include <memory>

#include "app/image/image_source.h"
#include "app/run/adapters.h"
#include "app/run/flash_result.h"
#include "app/run/reporter.h"
#include "app/run/run_advice.h"
#include "platform/os_services.h"
#include "platform/os_signals.h"
#include "platform/port_service.h"
#include "status/status_codes.h"

namespace {

constexpr uint32_t LINK_BAUD_RATE = 250000;
constexpr uint32_t LINK_READ_TIMEOUT_MS = 1000;

std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// The driver's indices of the listed adapters whose serial number (or
// description) is `text`.
std::vector<int> indices_named(AdapterBy by, const std::string& text) {
    std::vector<int> found;
    for (const ListedAdapter& adapter : listed_adapters()) {
        if ((by == AdapterBy::serial ? adapter.serial : adapter.description) == text) found.push_back(adapter.index);
    }
    return found;
}

// Opens the adapter at a port or USB place through the driver's own open
// calls: by its serial number when that names it alone, else by its index.
uint32_t open_listed(TProgramming& engine, int index) {
    if (index < 0) return VX_FT_DEVICE_NOT_FOUND;
    const std::string serial = text_or_empty(TFTDI::serial_number_at(index));
    if (!serial.empty() && indices_named(AdapterBy::serial, serial).size() == 1) {
        return engine.open_by_serial_number(serial.c_str(), LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
    }
    return engine.open_by_index(index, LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
}

uint32_t open_chosen(TProgramming& engine, const AdapterChoice& choice, int& index) {
    index = -1;
    switch (choice.by) {
        case AdapterBy::serial:
            return engine.open_by_serial_number(choice.text.c_str(), LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
        case AdapterBy::description:
            return engine.open_by_description(choice.text.c_str(), LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
        case AdapterBy::index:
            index = choice.index;
            return engine.open_by_index(choice.index, LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
        case AdapterBy::port: index = port_index_of(choice.text.c_str()); return open_listed(engine, index);
        case AdapterBy::location: {
            const std::vector<int> found = indices_at_location(choice.text);
            index = found.empty() ? -1 : found.front();
            return open_listed(engine, index);
        }
        case AdapterBy::first_that_opens: break;
    }
    return engine.open(LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
}

// The driver's index of the open adapter when the way it was chosen does not
// say: the first listed adapter with its serial number.
int index_of_opened(const std::string& serial) {
    if (serial.empty()) return -1;
    const std::vector<int> found = indices_named(AdapterBy::serial, serial);
    return found.empty() ? -1 : found.front();
}

const char* choice_option(AdapterBy by) {
    switch (by) {
        case AdapterBy::serial: return "serial number";
        case AdapterBy::description: return "description";
        case AdapterBy::port: return "port";
        case AdapterBy::index: return "index";
        case AdapterBy::location: return "USB place";
        case AdapterBy::first_that_opens: break;
    }
    return "";
}

// The driver's index of the adapter a choice names; -1 when it names none
// (or, for the first that opens, any).
int index_meant(const AdapterChoice& choice) {
    switch (choice.by) {
        case AdapterBy::serial:
        case AdapterBy::description: {
            const std::vector<int> found = indices_named(choice.by, choice.text);
            return found.empty() ? -1 : found.front();
        }
        case AdapterBy::index: return choice.index;
        case AdapterBy::port: return port_index_of(choice.text.c_str());
        case AdapterBy::location: {
            const std::vector<int> found = indices_at_location(choice.text);
            return found.empty() ? -1 : found.front();
        }
        case AdapterBy::first_that_opens: break;
    }
    return -1;
}

bool held_by_another_programme(int index) { return index >= 0 && port_report_at(index).access == port_access::busy; }

// A port another programme holds is refused before a byte is written: the
// other programme would take the unit's answers. The refusal names the
// adapter and says what --list says of the port.
void refuse_held_port(int index, FlashResult& result) {
    const port_report report = port_report_at(index);
    result.adapter_index = index;
    result.serial = text_or_empty(TFTDI::serial_number_at(index));
    result.description = text_or_empty(TFTDI::description_at(index));
    result.port = report.path;
    result.location = report.location;
    std::string line = "the port of adapter " + (result.serial.empty() ? std::to_string(index) : result.serial);
    if (!report.path.empty()) line += " (" + report.path + ")";
    line += " is held by another programme";
    if (!report.access_note.empty()) line += ": " + report.access_note;
    line += "; nothing was sent.";
    result.advice.push_back(line);
    result.advice.insert(result.advice.end(), report.advice.begin(), report.advice.end());
}

// The first adapter that opens, passing over the ports other programmes
// hold. While none is held, the transport's own open does it, as it
// always did.
uint32_t open_first_free(TProgramming& engine, FlashResult& result, int& index) {
    const std::vector<ListedAdapter> adapters = listed_adapters();
    const int count = static_cast<int>(adapters.size());
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        if (held_by_another_programme(i)) held.push_back(i);
    }
    if (held.empty()) return engine.open(LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
    uint32_t status = VX_FT_DEVICE_NOT_OPENED;
    for (int i = 0; i < count; ++i) {
        if (std::find(held.begin(), held.end(), i) != held.end()) continue;
        status = engine.open_by_index(i, LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
        if (status == VX_OK) {
            index = i;
            return status;
        }
    }
    for (int i : held) refuse_held_port(i, result);
    return status;
}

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

std::vector<std::string> open_failure_advice(const AdapterChoice& choice, uint32_t status) {
    std::vector<std::string> advice;
    const int32_t count = TFTDI::FTDI_getDevNum();
    if (count <= 0) return no_adapter_advice();

    std::vector<int> meant;
    switch (choice.by) {
        case AdapterBy::first_that_opens:
            for (int i = 0; i < count; ++i) meant.push_back(i);
            break;
        case AdapterBy::serial:
        case AdapterBy::description: meant = indices_named(choice.by, choice.text); break;
        case AdapterBy::index:
            if (choice.index < count) meant.push_back(choice.index);
            break;
        case AdapterBy::port: {
            const int index = port_index_of(choice.text.c_str());
            if (index >= 0) meant.push_back(index);
            break;
        }
        case AdapterBy::location: meant = indices_at_location(choice.text); break;
    }
    if (meant.empty() || status == VX_FT_DEVICE_NOT_FOUND) {
        if (meant.empty()) {
            advice.push_back(std::string("no adapter with ") + choice_option(choice.by) + " '" + choice.text +
                             "' is attached; 'tarvo-flash --list' shows the adapters there are.");
        }
        return advice;
    }
    for (int index : meant) {
        const port_report report = port_report_at(index);
        advice.insert(advice.end(), report.advice.begin(), report.advice.end());
    }
    return advice;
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

    int index = -1;
    uint32_t status = VX_OK;
    if (job.adapter.by == AdapterBy::first_that_opens) {
        status = open_first_free(engine, result, index);
        if (status != VX_OK && !result.advice.empty()) return finish(RunStage::open, STAGE_OPEN, status);
    } else {
        const int meant = index_meant(job.adapter);
        if (held_by_another_programme(meant)) {
            refuse_held_port(meant, result);
            return finish(RunStage::open, STAGE_OPEN, VX_FT_DEVICE_NOT_OPENED);
        }
        status = open_chosen(engine, job.adapter, index);
    }
    if (status != VX_OK) {
        // The place meant, when the adapter was chosen by it.
        if (job.adapter.by == AdapterBy::location) result.location = job.adapter.text;
        result.advice = open_failure_advice(job.adapter, status);
        return finish(RunStage::open, STAGE_OPEN, status);
    }
    result.adapter_opened = true;
    result.serial = engine.get_serial_number();
    result.description = engine.get_description();
    result.adapter_index = index >= 0 ? index : index_of_opened(result.serial);
    if (result.adapter_index >= 0) {
        const port_report report = port_report_at(result.adapter_index);
        result.port = report.path;
        result.location = report.location;
    }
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
    if (result.image_refused) return exit_code(ExitStatus::image_failed);
    if (result.flashed()) return exit_code(ExitStatus::flashed);
    switch (result.stage_reached) {
        case RunStage::image:
        case RunStage::load: return exit_code(ExitStatus::image_failed);
        case RunStage::open: return exit_code(ExitStatus::no_adapter);
        case RunStage::bootloader:
        case RunStage::transfer:
        case RunStage::verification:
        case RunStage::done: break;
    }
    return exit_code(ExitStatus::unit_failed);
}
