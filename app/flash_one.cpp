// One unit flashed through one chosen adapter: open it, load the image into
// the engine, bring the unit into its bootloader and send the image.
#include "app/flash_one.h"

#include <memory>

#include "app/console.h"
#include "platform/os_services.h"
#include "platform/port_service.h"
#include "status/status_codes.h"

namespace {

// Takes one unit from a closed adapter to a flashed image and returns a record of how far it got.
// flash_one opens the adapter through open_chosen, loads the image into the engine and starts the
// programming; the first stage that fails ends the run. When the open fails, open_failure_advice
// turns the choice back into driver indices and asks the port service about them. Those indices
// tie the parts together: they come from the driver's current list, and -1 stands for unknown.
constexpr uint32_t LINK_BAUD_RATE = 250000;
constexpr uint32_t LINK_READ_TIMEOUT_MS = 1000;

// Building a std::string from a null pointer is undefined, so null becomes an empty text.
std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// The driver's indices of the listed adapters whose serial number (or
// description) is `text`.
std::vector<int> indices_named(AdapterBy by, const std::string& text) {
    // Filled in rising index order, which index_of_opened relies on when it takes the front.
    std::vector<int> found;
    const int32_t count = TFTDI::FTDI_getDevNum();
    for (int i = 0; i < count; ++i) {
        const char* name = by == AdapterBy::serial ? TFTDI::serial_number_at(i) : TFTDI::description_at(i);
        // The whole text must match, case included; an adapter whose name cannot be read is passed
        // over.
        if (name != nullptr && text == name) found.push_back(i);
    }
    return found;
}

// Opens the adapter at a port through the driver's own open calls: by its
// serial number when that names it alone, else by its index.
uint32_t open_at_port(TProgramming& engine, const std::string& path, int& index) {
    index = port_index_of(path.c_str());
    // A port without an adapter gets the driver's own not-found code, so callers handle it like
    // any failed open.
    if (index < 0) return VX_FT_DEVICE_NOT_FOUND;
    const std::string serial = text_or_empty(TFTDI::serial_number_at(index));
    // If two listed adapters share a serial number, opening by it could reach the one at another
    // port. The list then has size 2 and the index is used instead.
    if (!serial.empty() && indices_named(AdapterBy::serial, serial).size() == 1) {
        return engine.open_by_serial_number(serial.c_str(), LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
    }
    return engine.open_by_index(index, LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
}

// Sets `index` where the choice itself settles it, by index or by port. For the other choices it
// stays -1 and flash_one looks it up from the opened adapter's serial number.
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
        case AdapterBy::port:
            return open_at_port(engine, choice.text, index);
        case AdapterBy::first_that_opens:
            break;
    }
    return engine.open(LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
}

// The driver's index of the open adapter when the way it was chosen does not
// say: the first listed adapter with its serial number.
int index_of_opened(const std::string& serial) {
    // An empty text would match any listed adapter whose serial number is empty, so the answer is
    // unknown instead.
    if (serial.empty()) return -1;
    const std::vector<int> found = indices_named(AdapterBy::serial, serial);
    return found.empty() ? -1 : found.front();
}

// The words fill the gap in "no adapter with ... 'TEXT' is attached" in open_failure_advice.
const char* choice_option(AdapterBy by) {
    switch (by) {
        case AdapterBy::serial: return "serial number";
        case AdapterBy::description: return "description";
        case AdapterBy::port: return "port";
        case AdapterBy::index: return "index";
        case AdapterBy::first_that_opens: break;
    }
    return "";
}

}  // namespace

// Works out which listed adapters the choice meant, then gathers the port service's advice on
// them. It lists the adapters afresh, so it describes the moment after the failure, not that of
// the open.
std::vector<std::string> open_failure_advice(const AdapterChoice& choice, uint32_t status) {
    std::vector<std::string> advice;
    const int32_t count = TFTDI::FTDI_getDevNum();
    if (count <= 0) {
        advice.push_back("no FTDI adapter is attached (or the adapters cannot be listed); check the cable.");
        return advice;
    }

    std::vector<int> meant;
    switch (choice.by) {
        case AdapterBy::first_that_opens:
            for (int i = 0; i < count; ++i) meant.push_back(i);
            break;
        case AdapterBy::serial:
        case AdapterBy::description:
            meant = indices_named(choice.by, choice.text);
            break;
        case AdapterBy::index:
            // Indices run from 0 to count - 1: with 3 adapters attached, index 3 means none of
            // them.
            if (choice.index < count) meant.push_back(choice.index);
            break;
        case AdapterBy::port: {
            const int index = port_index_of(choice.text.c_str());
            if (index >= 0) meant.push_back(index);
            break;
        }
    }
    // With nothing meant, the advice is to look at the list. If an adapter is listed but the
    // driver still reported not found, the advice stays empty and the port service is not asked.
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

// Runs the stages in order, each return passing through `finish`. job.image is dereferenced
// without a check, so it must point to an image once the adapter has opened.
FlashResult flash_one(const FlashJob& job) {
    FlashResult result;
    result.unit_address = job.unit_address;
    const uint64_t start = os_tick_ms();
    // Must run while the engine is alive, since it copies the status text, resend count and
    // deadline flag out of it.
    auto finish = [&](TProgramming& engine, ExitStatus exit_status, const char* stage, uint32_t status) {
        result.exit_status = exit_status;
        result.stage = stage;
        result.status = status;
        result.status_text = engine.status_text;
        result.resends = engine.GetResendCount();
        result.deadline_passed = engine.deadline_passed();
        result.elapsed_ms = os_tick_ms() - start;
        return result;
    };

    // The engine closes the adapter when it goes, before the result is shown.
    auto engine = std::make_unique<TProgramming>(job.hw_reset ? 1 : 0);
    // The deadline is a reading of the clock, not a duration, and is set before the open so that
    // it is in place ahead of every stage.
    engine->set_deadline(job.deadline_tick);

    int index = -1;
    uint32_t status = open_chosen(*engine, job.adapter, index);
    if (status != VX_OK) {
        result.advice = open_failure_advice(job.adapter, status);
        return finish(*engine, ExitStatus::no_adapter, STAGE_OPEN, status);
    }
    result.adapter_opened = true;
    result.serial = engine->get_serial_number();
    result.description = engine->get_description();
    // The index given by the choice wins; the lookup by serial number is the fallback and may also
    // end at -1, which leaves the port empty.
    result.adapter_index = index >= 0 ? index : index_of_opened(result.serial);
    if (result.adapter_index >= 0) result.port = port_report_at(result.adapter_index).path;
    // The record is only partly filled here: the exit status still holds its default and the
    // elapsed time is 0.
    if (job.observer != nullptr) job.observer->adapter_opened(result);

    const LoadedImage& image = *job.image;
    try {
        status = engine->LoadData(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()));
    } catch (E_ERROR_CODES thrown) {
        // A code thrown by LoadData becomes an ordinary status, so both kinds of failure leave
        // through the same return.
        status = thrown;
    }
    if (status != VX_OK) return finish(*engine, ExitStatus::image_failed, STAGE_LOAD_DATA, status);

    if (job.observer != nullptr) job.observer->transfer_starting();
    // Set only now, so progress is reported for the transfer and not for the open or the load.
    engine->progress_callback = job.progress;
    status = engine->ProgramStart(job.unit_address);
    return finish(*engine, status == VX_OK ? ExitStatus::flashed : ExitStatus::unit_failed, STAGE_PROGRAM_START,
                  status);
}
