// The driver test double: every call is logged and answered from the script.
#include "tests/support/driver_double.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace driver_double {
namespace {

struct Script {
    std::vector<Device> devices;
    std::optional<uint32_t> device_count;
    std::vector<std::pair<std::string, std::deque<FT_STATUS>>> statuses;
    std::deque<uint8_t> rx;
    std::deque<Step> reads;
    std::deque<Step> writes;
    std::deque<uint32_t> queue_counts;
    uint32_t driver_version = 0x00010000;
    std::optional<uint8_t> latency_read_back;
    uint8_t latency = 16;
    std::vector<std::string> log;
    std::vector<uint8_t> written;
};

Script& script() {
    static Script instance;
    return instance;
}

FT_HANDLE all_ones() { return reinterpret_cast<FT_HANDLE>(~uintptr_t{0}); }

std::string name_of(FT_HANDLE handle) {
    if (handle == nullptr) return "null";
    if (handle == all_ones()) return "ones";
    const auto& devices = script().devices;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].handle == handle) return "h" + std::to_string(i);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%p", handle);
    return text;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Logs the call and takes the next scripted status of the function.
FT_STATUS enter(const std::string& function, const std::string& args) {
    script().log.push_back(function + "(" + args + ")");
    for (auto& [name, queue] : script().statuses) {
        if (name == function && !queue.empty()) {
            const FT_STATUS status = queue.front();
            queue.pop_front();
            return status;
        }
    }
    return FT_OK;
}

Step next_step(std::deque<Step>& steps) {
    if (steps.empty()) return Step{};
    const Step step = steps.front();
    steps.pop_front();
    return step;
}

Device* device_by_handle(FT_HANDLE handle) {
    if (handle == nullptr) return nullptr;
    for (auto& d : script().devices) {
        if (d.handle == handle) return &d;
    }
    return nullptr;
}

// Copies the text with its terminator when it fits; a text as long as the
// buffer or longer fills it with no terminator at all, as a careless driver might.
void copy_text(const std::string& text, char* buffer, size_t size) {
    if (buffer == nullptr) return;
    std::memcpy(buffer, text.c_str(), std::min(text.size() + 1, size));
}

}  // namespace

void reset() { script() = Script{}; }

Device& add_device(const std::string& serial, const std::string& description) {
    auto& devices = script().devices;
    Device d;
    d.serial = serial;
    d.description = description;
    d.handle = reinterpret_cast<FT_HANDLE>(static_cast<uintptr_t>(0x1000 + 0x100 * devices.size()));
    devices.push_back(d);
    return devices.back();
}

Device& device(int index) { return script().devices.at(static_cast<size_t>(index)); }
FT_HANDLE handle_of(int index) { return device(index).handle; }
void set_device_count(uint32_t count) { script().device_count = count; }

void fail(const std::string& function, std::vector<FT_STATUS> statuses) {
    auto& all = script().statuses;
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& entry) { return entry.first == function; });
    if (it == all.end()) {
        all.emplace_back(function, std::deque<FT_STATUS>{});
        it = all.end() - 1;
    }
    it->second.insert(it->second.end(), statuses.begin(), statuses.end());
}

void feed(const std::vector<uint8_t>& bytes) { script().rx.insert(script().rx.end(), bytes.begin(), bytes.end()); }
void read_steps(std::vector<Step> steps) { script().reads.insert(script().reads.end(), steps.begin(), steps.end()); }
void write_steps(std::vector<Step> steps) {
    script().writes.insert(script().writes.end(), steps.begin(), steps.end());
}
void queue_counts(std::vector<uint32_t> counts) {
    script().queue_counts.insert(script().queue_counts.end(), counts.begin(), counts.end());
}
void set_driver_version(uint32_t version) { script().driver_version = version; }
void set_latency_read_back(uint8_t ms) { script().latency_read_back = ms; }

const std::vector<std::string>& log() { return script().log; }
void clear_log() {
    script().log.clear();
    script().written.clear();
}

std::vector<std::string> calls(const std::string& function) {
    std::vector<std::string> lines;
    for (const auto& line : script().log) {
        if (line.compare(0, function.size() + 1, function + "(") == 0) lines.push_back(line);
    }
    return lines;
}

int call_count(const std::string& function) { return static_cast<int>(calls(function).size()); }
const std::vector<uint8_t>& written() { return script().written; }
size_t unread() { return script().rx.size(); }

}  // namespace driver_double

using namespace driver_double;

extern "C" {

FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    const auto& devices = script().devices;
    if (flags == FT_LIST_NUMBER_ONLY) {
        const FT_STATUS status = enter("FT_ListDevices", "count, null, " + hex(flags));
        if (status != FT_OK) return status;
        if (arg1 == nullptr) return FT_INVALID_PARAMETER;
        *static_cast<uint32_t*>(arg1) = script().device_count.value_or(static_cast<uint32_t>(devices.size()));
        return FT_OK;
    }
    const auto index = reinterpret_cast<intptr_t>(arg1);
    const FT_STATUS status = enter("FT_ListDevices", std::to_string(index) + ", buffer, " + hex(flags));
    if (status != FT_OK) return status;
    if ((flags & FT_LIST_BY_INDEX) == 0 || arg2 == nullptr) return FT_INVALID_PARAMETER;
    if (index < 0 || static_cast<size_t>(index) >= devices.size()) return FT_DEVICE_NOT_FOUND;
    const Device& d = devices[static_cast<size_t>(index)];
    const std::string& text = (flags & FT_OPEN_BY_DESCRIPTION) != 0 ? d.description : d.serial;
    copy_text(text, static_cast<char*>(arg2), FT_LIST_BUFFER_SIZE);
    return FT_OK;
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    const FT_STATUS status = enter("FT_Open", std::to_string(index));
    if (status != FT_OK) return status;
    const auto& devices = script().devices;
    if (index < 0 || static_cast<size_t>(index) >= devices.size()) return FT_DEVICE_NOT_FOUND;
    const Device& d = devices[static_cast<size_t>(index)];
    if (d.open_status != FT_OK) return d.open_status;
    if (handle != nullptr) *handle = d.handle;
    return FT_OK;
}

FT_STATUS FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
    const char* text = static_cast<const char*>(arg);
    const FT_STATUS status =
        enter("FT_OpenEx", (text != nullptr ? "\"" + std::string(text) + "\"" : "null") + ", " + std::to_string(flags));
    if (status != FT_OK) return status;
    if (text == nullptr) return FT_INVALID_PARAMETER;
    for (const Device& d : script().devices) {
        const std::string& key = flags == FT_OPEN_BY_DESCRIPTION ? d.description : d.serial;
        if (key != text) continue;
        if (d.open_status != FT_OK) return d.open_status;
        if (handle != nullptr) *handle = d.handle;
        return FT_OK;
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS FT_Close(FT_HANDLE handle) { return enter("FT_Close", name_of(handle)); }

FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, uint32_t* version) {
    const FT_STATUS status = enter("FT_GetDriverVersion", name_of(handle));
    if (status == FT_OK && version != nullptr) *version = script().driver_version;
    return status;
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    return enter("FT_SetBitMode", name_of(handle) + ", " + std::to_string(mask) + ", " + std::to_string(mode));
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) { return enter("FT_ResetDevice", name_of(handle)); }
FT_STATUS FT_ResetPort(FT_HANDLE handle) { return enter("FT_ResetPort", name_of(handle)); }

FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask) {
    return enter("FT_Purge", name_of(handle) + ", " + std::to_string(mask));
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
    return enter("FT_SetBaudRate", name_of(handle) + ", " + std::to_string(baud));
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms) {
    return enter("FT_SetTimeouts", name_of(handle) + ", " + std::to_string(read_ms) + ", " + std::to_string(write_ms));
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t word_length, uint8_t stop_bits, uint8_t parity) {
    return enter("FT_SetDataCharacteristics", name_of(handle) + ", " + std::to_string(word_length) + ", " +
                                                  std::to_string(stop_bits) + ", " + std::to_string(parity));
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
    return enter("FT_SetFlowControl", name_of(handle) + ", " + std::to_string(flow) + ", " + std::to_string(xon) +
                                          ", " + std::to_string(xoff));
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    const FT_STATUS status = enter("FT_SetLatencyTimer", name_of(handle) + ", " + std::to_string(ms));
    if (status == FT_OK) script().latency = ms;
    return status;
}

FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* ms) {
    const FT_STATUS status = enter("FT_GetLatencyTimer", name_of(handle));
    if (status == FT_OK && ms != nullptr) *ms = script().latency_read_back.value_or(script().latency);
    return status;
}

FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, uint32_t* type, uint32_t* id, char* serial16, char* description64,
                           void* reserved) {
    const FT_STATUS status =
        enter("FT_GetDeviceInfo", name_of(handle) + (reserved == nullptr ? ", null" : ", reserved"));
    if (status != FT_OK) return status;
    const Device* d = device_by_handle(handle);
    if (d == nullptr) return FT_INVALID_HANDLE;
    if (type != nullptr) *type = d->type;
    if (id != nullptr) *id = d->id;
    copy_text(d->serial, serial16, FT_SERIAL_NUMBER_SIZE);
    copy_text(d->description, description64, FT_DESCRIPTION_SIZE);
    return FT_OK;
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes) {
    const FT_STATUS status = enter("FT_GetQueueStatus", name_of(handle));
    if (status != FT_OK) return status;
    auto& counts = script().queue_counts;
    uint32_t count = static_cast<uint32_t>(script().rx.size());
    if (!counts.empty()) {
        count = counts.front();
        counts.pop_front();
    }
    if (rx_bytes != nullptr) *rx_bytes = count;
    return FT_OK;
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned) {
    const FT_STATUS status = enter("FT_Read", name_of(handle) + ", " + std::to_string(count));
    if (status != FT_OK) return status;
    const Step step = next_step(script().reads);
    if (step.status != FT_OK) return step.status;
    if (buffer == nullptr && count != 0) return FT_INVALID_PARAMETER;
    auto& rx = script().rx;
    const uint32_t n = std::min({count, step.limit, static_cast<uint32_t>(rx.size())});
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = rx.front();
        rx.pop_front();
    }
    if (returned != nullptr) *returned = n;
    return FT_OK;
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t count, uint32_t* written_count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::string args = name_of(handle) + ", " + std::to_string(count) + ":";
    for (uint32_t i = 0; i < count && bytes != nullptr; ++i) {
        char text[4];
        std::snprintf(text, sizeof text, " %02X", bytes[i]);
        args += text;
    }
    const FT_STATUS status = enter("FT_Write", args);
    if (status != FT_OK) return status;
    const Step step = next_step(script().writes);
    if (step.status != FT_OK) return step.status;
    const uint32_t n = bytes == nullptr ? 0 : std::min(count, step.limit);
    script().written.insert(script().written.end(), bytes, bytes + n);
    if (written_count != nullptr) *written_count = n;
    return FT_OK;
}

FT_STATUS FT_SetRts(FT_HANDLE handle) { return enter("FT_SetRts", name_of(handle)); }
FT_STATUS FT_ClrRts(FT_HANDLE handle) { return enter("FT_ClrRts", name_of(handle)); }

}  // extern "C"
