// Resolving a run's choice of adapter against its snapshot, and opening it.
#include "app/run/adapter_open.h"

#include <string>
#include <vector>

#include "app/run/run_advice.h"
#include "platform/ftdi_driver.h"
#include "status/status_codes.h"
#include "transport/tftdi.h"

namespace {

constexpr uint32_t LINK_BAUD_RATE = 250000;
constexpr uint32_t LINK_READ_TIMEOUT_MS = 1000;

// One adapter to try, and how to open it.
struct Attempt {
    enum class Way { serial, description, index };
    Way way = Way::index;
    std::string text;  // Way::serial, Way::description
    int index = -1;    // the listed adapter meant; -1 when none is (Way::index: nothing to open)
};

// The way to open a listed adapter: by its serial number when that names it
// alone, else by its index.
Attempt listed_attempt(const AdapterSnapshot& adapters, int index) {
    const ListedAdapter* adapter = adapters.at(index);
    if (adapter != nullptr && !adapter->serial.empty() &&
        adapters.named_by(AdapterChoice{AdapterBy::serial, adapter->serial, -1}).size() == 1) {
        return Attempt{Attempt::Way::serial, adapter->serial, index};
    }
    return Attempt{Attempt::Way::index, "", index};
}

// The adapters to try in turn for `choice`, which names `named`.
std::vector<Attempt> resolve(const AdapterSnapshot& adapters, const AdapterChoice& choice,
                             const std::vector<int>& named) {
    const int first = named.empty() ? -1 : named.front();
    switch (choice.by) {
        case AdapterBy::first_that_opens: {
            std::vector<Attempt> attempts;
            for (int index : named) attempts.push_back(Attempt{Attempt::Way::index, "", index});
            return attempts;
        }
        case AdapterBy::serial: return {Attempt{Attempt::Way::serial, choice.text, first}};
        case AdapterBy::description: return {Attempt{Attempt::Way::description, choice.text, first}};
        // An index is tried whether it is listed or not: the driver says.
        case AdapterBy::index: return {Attempt{Attempt::Way::index, "", choice.index}};
        case AdapterBy::port:
        case AdapterBy::location: break;
    }
    return {listed_attempt(adapters, first)};
}

uint32_t open_attempt(TProgramming& engine, const Attempt& attempt) {
    switch (attempt.way) {
        case Attempt::Way::serial:
            return engine.open_by_serial_number(attempt.text.c_str(), LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
        case Attempt::Way::description:
            return engine.open_by_description(attempt.text.c_str(), LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
        case Attempt::Way::index: break;
    }
    if (attempt.index < 0) return VX_FT_DEVICE_NOT_FOUND;
    return engine.open_by_index(attempt.index, LINK_BAUD_RATE, LINK_READ_TIMEOUT_MS);
}

// Whether the adapter opened, with serial number `opened`, is the one
// listed as `listed`: the same serial number, as far as the transport keeps
// it (FT_GetDeviceInfo gives at most FT_SERIAL_NUMBER_SIZE - 1 characters).
// Where either is not known, nothing speaks against it.
bool same_adapter(const std::string& listed, const std::string& opened) {
    if (listed.empty() || opened.empty()) return true;
    return listed.substr(0, FT_SERIAL_NUMBER_SIZE - 1) == opened;
}

std::string adapter_name(const ListedAdapter& adapter) {
    return adapter.serial.empty() ? std::to_string(adapter.index) : adapter.serial;
}

// The adapter refused, named in the record.
void name_refused(const ListedAdapter& adapter, FlashResult& result) {
    result.adapter_refused = true;
    result.adapter_index = adapter.index;
    result.serial = adapter.serial;
    result.description = adapter.description;
    result.port = adapter.port.path;
    result.location = adapter.port.location;
}

// A port another programme holds: the refusal names the adapter and says
// what --list says of the port.
void refuse_held_port(const ListedAdapter& adapter, FlashResult& result) {
    name_refused(adapter, result);
    const port_report& report = adapter.port;
    std::string line = "the port of adapter " + adapter_name(adapter);
    if (!report.path.empty()) line += " (" + report.path + ")";
    line += " is held by another programme";
    if (!report.access_note.empty()) line += ": " + report.access_note;
    line += "; nothing was sent.";
    result.advice.push_back(line);
    result.advice.insert(result.advice.end(), report.advice.begin(), report.advice.end());
}

void refuse_changed_list(const ListedAdapter& adapter, const std::string& opened, FlashResult& result) {
    name_refused(adapter, result);
    result.advice.push_back("the adapter at index " + std::to_string(adapter.index) + " is " + opened + ", not " +
                            adapter.serial +
                            " as listed a moment before: the adapters changed as the run began; nothing was sent.");
    result.advice.push_back("  Run again to choose among the adapters as they are now.");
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

// Advice for an open that failed with `status`: which adapters were meant,
// and what the port service knows against them. When that says nothing and
// the driver lists no adapter any more (the one meant was pulled out as the
// run began), it is said as a run that finds none says it.
std::vector<std::string> open_failure_advice(const AdapterSnapshot& adapters, const AdapterChoice& choice,
                                             const std::vector<int>& named, uint32_t status) {
    if (adapters.adapters.empty()) return no_adapter_advice();
    std::vector<std::string> advice;
    if (named.empty()) {
        advice.push_back(std::string("no adapter with ") + choice_option(choice.by) + " '" + choice.text +
                         "' is attached; 'tarvo-flash --list' shows the adapters there are.");
    } else if (status != VX_FT_DEVICE_NOT_FOUND) {
        for (int index : named) {
            const std::vector<std::string>& said = adapters.at(index)->port.advice;
            advice.insert(advice.end(), said.begin(), said.end());
        }
    }
    if (advice.empty() && TFTDI::FTDI_getDevNum() <= 0) return no_adapter_advice();
    return advice;
}

// The driver's index of the adapter opened: the one tried, except where the
// driver chose it by its description: the first listed with its serial number.
int index_opened(const AdapterSnapshot& adapters, const Attempt& attempt, const std::string& serial) {
    if (attempt.way != Attempt::Way::description) return attempt.index;
    if (serial.empty()) return -1;
    const std::vector<int> found = adapters.named_by(AdapterChoice{AdapterBy::serial, serial, -1});
    return found.empty() ? -1 : found.front();
}

}  // namespace

uint32_t open_chosen_adapter(TProgramming& engine, const AdapterSnapshot& adapters, const AdapterChoice& choice,
                             FlashResult& result) {
    // The adapters the choice names, whose advice explains a failed open.
    const std::vector<int> named = adapters.named_by(choice);
    // No adapter to try at all: the transport's own answer to an open of
    // the first adapter when none is listed.
    uint32_t status = NO_FTDI_COMM_DEVICES;
    bool tried = false;
    std::vector<const ListedAdapter*> held;
    for (const Attempt& attempt : resolve(adapters, choice, named)) {
        const ListedAdapter* listed = adapters.at(attempt.index);
        if (listed != nullptr && listed->port.access == port_access::busy) {
            held.push_back(listed);
            continue;
        }
        tried = true;
        status = open_attempt(engine, attempt);
        if (status != VX_OK) continue;
        const std::string serial = engine.get_serial_number();
        if (attempt.way == Attempt::Way::index && listed != nullptr && !same_adapter(listed->serial, serial)) {
            (void)engine.close();  // given up before a byte was sent; its status does not matter
            refuse_changed_list(*listed, serial, result);
            return VX_FT_DEVICE_NOT_FOUND;
        }
        result.adapter_opened = true;
        result.serial = serial;
        result.description = engine.get_description();
        result.adapter_index = index_opened(adapters, attempt, serial);
        if (const ListedAdapter* opened = adapters.at(result.adapter_index)) {
            result.port = opened->port.path;
            result.location = opened->port.location;
        }
        return VX_OK;
    }
    if (!held.empty()) {
        for (const ListedAdapter* adapter : held) refuse_held_port(*adapter, result);
        return tried ? status : VX_FT_DEVICE_NOT_OPENED;
    }
    // The place meant, when the adapter was chosen by it.
    if (choice.by == AdapterBy::location) result.location = choice.text;
    result.advice = open_failure_advice(adapters, choice, named, status);
    return status;
}
