// The driver test double: every call is logged and answered from the script;
// where the script is silent it keeps the driver contract.
#include "tests/support/driver_double.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/os_services.h"

namespace driver_double {
namespace {

// The largest tick value: std::min with any real time picks the real time, and a comparison such
// as "unplug_at_us <= now" stays false for it, so no separate flag is needed.
constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();
// Both bounds are themselves accepted by FT_SetBaudRate: 183 passes and 182 gets
// FT_INVALID_BAUD_RATE.
constexpr uint32_t LOWEST_BAUD = 183;
constexpr uint32_t HIGHEST_BAUD = 3000000;

// What the contract keeps per device beside the script.
struct DeviceState {
    bool open = false;
    // Latched: once set it stays set until reset(), whatever unplug_at_us says later.
    bool gone = false;
    uint64_t unplug_at_us = NEVER;
    bool rts = false;
    uint32_t read_timeout_ms = 0;  // 0: no limit
};

// A received byte: readable from `at_us` on. Bytes fed without a time are
// on their way, one answer per feed, until they land (land_next_answer).
struct RxByte {
    uint8_t value;
    // Stays 0 while the byte is on its way, which keeps next_arrival from taking it for a timed
    // byte.
    uint64_t at_us;
    bool on_its_way;
    uint64_t answer;  // the feed it came with
};

// All the state of the double in one value, so that assigning a fresh Script puts every setting
// back to its default at once.
struct Script {
    std::vector<Device> devices;
    // Runs parallel to `devices`: entry i belongs to device i, so the two must grow together, as
    // add_device sees to.
    std::vector<DeviceState> states;
    std::optional<uint32_t> device_count;
    std::vector<std::pair<std::string, std::deque<FT_STATUS>>> statuses;
    // One queue for all devices, read strictly from the front: a byte that is not readable yet
    // holds back everything behind it.
    std::deque<RxByte> rx;
    uint64_t answers_fed = 0;
    std::deque<Step> reads;
    std::deque<Step> writes;
    std::deque<uint32_t> queue_counts;
    uint32_t driver_version = 0x00010000;
    // When set, FT_GetLatencyTimer reports this instead of `latency`, as a device that did not
    // take the setting would.
    std::optional<uint8_t> latency_read_back;
    uint8_t latency = 16;
    std::vector<std::string> log;
    std::vector<uint8_t> written;
};

// The single instance that the test's calls and the driver functions share; it outlives each test,
// so a test that needs a clean start must call reset().
Script& script() {
    static Script instance;
    return instance;
}

FT_HANDLE all_ones() { return reinterpret_cast<FT_HANDLE>(~uintptr_t{0}); }

// Looks at the handle value and not at whether the device is open, so a call on a closed device
// still logs as "h0". The pointer form at the end is printed as the platform's %p does, so its
// text differs between systems.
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
    // Logged before the status is looked up, so calls that are made to fail appear in the log too.
    script().log.push_back(function + "(" + args + ")");
    for (auto& [name, queue] : script().statuses) {
        // One status is used up per call. An FT_OK in the queue lets that call through: with
        // {FT_OK, FT_IO_ERROR} the first call works and the second fails.
        if (name == function && !queue.empty()) {
            const FT_STATUS status = queue.front();
            queue.pop_front();
            return status;
        }
    }
    return FT_OK;
}

Step next_step(std::deque<Step>& steps) {
    // The default Step is success with a limit of UINT32_MAX, which never cuts a 32-bit count
    // short.
    if (steps.empty()) return Step{};
    const Step step = steps.front();
    steps.pop_front();
    return step;
}

// Whether device `index` has gone away by now.
bool gone(size_t index) {
    DeviceState& state = script().states[index];
    // The unplug time is noticed lazily, when somebody asks, and counts as reached at the exact
    // tick.
    if (!state.gone && state.unplug_at_us <= os_tick_us()) state.gone = true;
    return state.gone;
}

// Indices of the devices still attached, in list order.
std::vector<size_t> listed() {
    // Positions in this list shift when a device goes away: with devices 0, 1 and 2 and device 0
    // unplugged, the result is {1, 2}, so FT_Open(0) opens device 1, whose handle still logs as
    // "h1".
    std::vector<size_t> list;
    for (size_t i = 0; i < script().devices.size(); ++i) {
        if (!gone(i)) list.push_back(i);
    }
    return list;
}

// The open device behind a handle: FT_OK and its index, FT_INVALID_HANDLE,
// or `when_gone` for a device that has been unplugged.
FT_STATUS open_device(FT_HANDLE handle, size_t& index, FT_STATUS when_gone = FT_IO_ERROR) {
    // Refused before the list is searched, so a device whose handle a test set to one of these
    // values can be opened, but its handle is no use afterwards.
    if (handle == nullptr || handle == all_ones()) return FT_INVALID_HANDLE;
    const auto& devices = script().devices;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].handle != handle || !script().states[i].open) continue;
        // Set before the check for an unplugged device, because FT_Close needs the index even when
        // the answer is an error.
        index = i;
        return gone(i) ? when_gone : static_cast<FT_STATUS>(FT_OK);
    }
    return FT_INVALID_HANDLE;
}

FT_STATUS open_device(FT_HANDLE handle) {
    size_t index = 0;
    return open_device(handle, index);
}

// Copies a text into a caller's buffer, cut to end inside it; a careless
// device fills the buffer to the brim without a terminator instead.
void copy_text(const Device& d, const std::string& text, char* buffer, size_t size) {
    // A null buffer is skipped, which lets a caller of FT_GetDeviceInfo leave out a text it does
    // not want.
    if (buffer == nullptr) return;
    if (d.unterminated_texts) {
        // The terminator is copied only if it fits: in a 16-byte buffer a text of 15 characters
        // ends properly, while one of 20 leaves its first 16 characters and no terminator.
        std::memcpy(buffer, text.c_str(), std::min(text.size() + 1, size));
        return;
    }
    // One byte is kept for the terminator, so 20 characters into 16 bytes become 15 and a
    // terminator. `size` must be at least 1, or the subtraction wraps round.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The oldest answer still on its way arrives now; false when none is.
bool land_next_answer() {
    auto& rx = script().rx;
    auto first = std::find_if(rx.begin(), rx.end(), [](const RxByte& b) { return b.on_its_way; });
    if (first == rx.end()) return false;
    const uint64_t answer = first->answer;
    const uint64_t now = os_tick_us();
    // The bytes of one feed lie next to each other in the queue, so the run ends at the first byte
    // of another feed. A feed of no bytes leaves nothing here to find, so it does not stand for a
    // silent answer: the next write lands the feed after it.
    for (auto b = first; b != rx.end() && b->on_its_way && b->answer == answer; ++b) {
        b->on_its_way = false;
        b->at_us = now;
    }
    return true;
}

// Counts from the front and stops at the first byte that has not come. With bytes due at 100, 200
// and 300 and the clock at 250 the result is 2. Callers rely on these being exactly the first n
// bytes when they pop them.
uint32_t readable_now() {
    const uint64_t now = os_tick_us();
    uint32_t n = 0;
    for (const RxByte& b : script().rx) {
        if (b.on_its_way || b.at_us > now) break;
        ++n;
    }
    return n;
}

// When the next byte that is not readable yet becomes readable; NEVER when none is to come.
uint64_t next_arrival() {
    for (const RxByte& b : script().rx) {
        if (b.at_us > os_tick_us()) return b.at_us;
    }
    return NEVER;
}

// The shared end of FT_Open and FT_OpenEx. `index` is a place in the full device list, not among
// the attached ones. The scripted open_status comes first, so it also answers for a device that is
// already open; on any failure the caller's handle is left untouched.
FT_STATUS open_listed(size_t index, FT_HANDLE* handle) {
    const Device& d = script().devices[index];
    if (d.open_status != FT_OK) return d.open_status;
    DeviceState& state = script().states[index];
    if (state.open) return FT_DEVICE_NOT_OPENED;
    state.open = true;
    state.rts = false;  // released after every open
    // A time-out set during an earlier opening does not carry over; until FT_SetTimeouts is
    // called, reads have no limit. The receive queue is not emptied by an open.
    state.read_timeout_ms = 0;
    *handle = d.handle;
    return FT_OK;
}

}  // namespace

// Also destroys the devices, so references returned by add_device or device before this must not
// be used after it.
void reset() { script() = Script{}; }

Device& add_device(const std::string& serial, const std::string& description) {
    auto& devices = script().devices;
    Device d;
    d.serial = serial;
    d.description = description;
    // Handles are made up and never dereferenced: device 0 gets 0x1000, device 1 gets 0x1100, and
    // so on, so they differ from each other and from null.
    d.handle = reinterpret_cast<FT_HANDLE>(static_cast<uintptr_t>(0x1000 + 0x100 * devices.size()));
    devices.push_back(d);
    script().states.emplace_back();
    // The reference lasts until the next add_device, which may move the vector's storage; use
    // device(index) to reach an earlier device after that.
    return devices.back();
}

// A negative index turns into a huge size_t, so at() throws std::out_of_range for it just as for
// one past the end.
Device& device(int index) { return script().devices.at(static_cast<size_t>(index)); }
FT_HANDLE handle_of(int index) { return device(index).handle; }
// Changes only the reported count; look-ups by index still go by the devices that are attached, so
// a count set too high leads to FT_DEVICE_NOT_FOUND.
void set_device_count(uint32_t count) { script().device_count = count; }

// The name must be spelt exactly as the driver function passes it to enter(); statuses under any
// other name are never used up.
void fail(const std::string& function, std::vector<FT_STATUS> statuses) {
    auto& all = script().statuses;
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& entry) { return entry.first == function; });
    if (it == all.end()) {
        all.emplace_back(function, std::deque<FT_STATUS>{});
        // Adding an entry may have moved the vector's storage, so the iterator is taken anew.
        it = all.end() - 1;
    }
    // Appends, so repeated calls for one function queue up behind each other.
    it->second.insert(it->second.end(), statuses.begin(), statuses.end());
}

void feed(const std::vector<uint8_t>& bytes) {
    // A number of its own per feed keeps two feeds in a row apart, so that one write lands the
    // first and not both.
    const uint64_t answer = ++script().answers_fed;
    for (uint8_t b : bytes) script().rx.push_back(RxByte{b, 0, true, answer});
}

void feed_at(uint64_t at_us, const std::vector<uint8_t>& bytes) {
    // With bytes due at 100 and 300, bytes for 200 go between them, and bytes for 100 go behind
    // the ones already due then. The search stops at a byte still on its way, so timed bytes are
    // not put ahead of an answer fed earlier.
    auto& rx = script().rx;
    // Behind everything that is readable by then, in time order.
    auto at = rx.end();
    while (at != rx.begin() && !(at - 1)->on_its_way && (at - 1)->at_us > at_us) --at;
    // insert returns the place of the new byte; stepping one past it keeps the bytes of the feed
    // in their given order.
    for (uint8_t b : bytes) at = rx.insert(at, RxByte{b, at_us, false, 0}) + 1;
}

void read_steps(std::vector<Step> steps) { script().reads.insert(script().reads.end(), steps.begin(), steps.end()); }
void write_steps(std::vector<Step> steps) { script().writes.insert(script().writes.end(), steps.begin(), steps.end()); }
void queue_counts(std::vector<uint32_t> counts) {
    script().queue_counts.insert(script().queue_counts.end(), counts.begin(), counts.end());
}
void set_driver_version(uint32_t version) { script().driver_version = version; }
void set_latency_read_back(uint8_t ms) { script().latency_read_back = ms; }
void unplug(int index) { script().states.at(static_cast<size_t>(index)).gone = true; }
void unplug_at(int index, uint64_t at_us) { script().states.at(static_cast<size_t>(index)).unplug_at_us = at_us; }

const std::vector<std::string>& log() { return script().log; }
void clear_log() {
    script().log.clear();
    // Cleared together with the log, so written() also counts from the last clear_log.
    script().written.clear();
}

std::vector<std::string> calls(const std::string& function) {
    std::vector<std::string> lines;
    for (const auto& line : script().log) {
        // The opening bracket is part of the comparison, so "FT_Open" does not pick up lines of
        // "FT_OpenEx".
        if (line.compare(0, function.size() + 1, function + "(") == 0) lines.push_back(line);
    }
    return lines;
}

int call_count(const std::string& function) { return static_cast<int>(calls(function).size()); }
const std::vector<uint8_t>& written() { return script().written; }
// Includes bytes that are still on their way or due later; bytes dropped by FT_Purge are gone from
// it.
size_t unread() { return script().rx.size(); }
// FT_Close leaves the flag as it was, so after a close this still tells the last state, until the
// next open releases it.
bool rts_asserted(int index) { return script().states.at(static_cast<size_t>(index)).rts; }

}  // namespace driver_double

using namespace driver_double;

extern "C" {

FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    if (flags & FT_LIST_NUMBER_ONLY) {
        const FT_STATUS status = enter("FT_ListDevices", "count, null, " + hex(flags));
        if (status != FT_OK) return status;
        if (arg1 == nullptr) return FT_INVALID_PARAMETER;
        *static_cast<uint32_t*>(arg1) = script().device_count.value_or(static_cast<uint32_t>(listed().size()));
        return FT_OK;
    }
    // The pointer argument carries the index itself as its value; nothing is dereferenced.
    const auto index = reinterpret_cast<intptr_t>(arg1);
    const FT_STATUS status = enter("FT_ListDevices", std::to_string(index) + ", buffer, " + hex(flags));
    if (status != FT_OK) return status;
    // What is left without the by-index bit must be exactly one of the two kinds of text; any
    // further bit makes the call invalid.
    const uint32_t what = flags & ~FT_LIST_BY_INDEX;
    if ((flags & FT_LIST_BY_INDEX) == 0 || (what != FT_OPEN_BY_SERIAL_NUMBER && what != FT_OPEN_BY_DESCRIPTION) ||
        arg2 == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    const std::vector<size_t> list = listed();
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return FT_DEVICE_NOT_FOUND;
    const Device& d = script().devices[list[static_cast<size_t>(index)]];
    // The interface passes no buffer length, so the caller must provide FT_LIST_BUFFER_SIZE bytes.
    copy_text(d, what == FT_OPEN_BY_DESCRIPTION ? d.description : d.serial, static_cast<char*>(arg2),
              FT_LIST_BUFFER_SIZE);
    return FT_OK;
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    const FT_STATUS status = enter("FT_Open", std::to_string(index));
    if (status != FT_OK) return status;
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    const std::vector<size_t> list = listed();
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return FT_DEVICE_NOT_FOUND;
    return open_listed(list[static_cast<size_t>(index)], handle);
}

FT_STATUS FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
    const char* text = static_cast<const char*>(arg);
    const FT_STATUS status =
        enter("FT_OpenEx", (text != nullptr ? "\"" + std::string(text) + "\"" : "null") + ", " + std::to_string(flags));
    if (status != FT_OK) return status;
    if (text == nullptr || handle == nullptr) return FT_INVALID_PARAMETER;
    if (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION) return FT_INVALID_PARAMETER;
    // The first attached device that matches decides. Where two share a description and the first
    // is already open, the answer is FT_DEVICE_NOT_OPENED; the second is not tried.
    for (size_t i : listed()) {
        const Device& d = script().devices[i];
        const std::string& key = flags == FT_OPEN_BY_DESCRIPTION ? d.description : d.serial;
        if (key == text) return open_listed(i, handle);
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    // A scripted failure returns before the state is touched, so the device stays open and can be
    // closed again.
    const FT_STATUS status = enter("FT_Close", name_of(handle));
    if (status != FT_OK) return status;
    size_t index = 0;
    const FT_STATUS s = open_device(handle, index);
    // Only an unknown or closed handle ends here; the error for an unplugged device is passed over
    // so that its handle is released too. A second close of the same handle gets
    // FT_INVALID_HANDLE.
    if (s == FT_INVALID_HANDLE) return s;
    script().states[index].open = false;  // also a device that has gone away
    return FT_OK;
}

FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, uint32_t* version) {
    const FT_STATUS status = enter("FT_GetDriverVersion", name_of(handle));
    if (status != FT_OK) return status;
    // Relies on FT_OK being 0: any other status is true and is returned at once. The functions
    // below use the same form.
    if (const FT_STATUS s = open_device(handle)) return s;
    if (version == nullptr) return FT_INVALID_PARAMETER;
    *version = script().driver_version;
    return FT_OK;
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    const FT_STATUS status =
        enter("FT_SetBitMode", name_of(handle) + ", " + std::to_string(mask) + ", " + std::to_string(mode));
    if (status != FT_OK) return status;
    // Mask and mode are recorded in the log but not judged or kept; the answer depends on the
    // handle alone.
    return open_device(handle);
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    const FT_STATUS status = enter("FT_ResetDevice", name_of(handle));
    if (status != FT_OK) return status;
    // Nothing is reset in the double: received bytes, RTS and the time-out stay as they are.
    return open_device(handle);
}

FT_STATUS FT_ResetPort(FT_HANDLE handle) {
    const FT_STATUS status = enter("FT_ResetPort", name_of(handle));
    if (status != FT_OK) return status;
    return open_device(handle);
}

FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask) {
    const FT_STATUS status = enter("FT_Purge", name_of(handle) + ", " + std::to_string(mask));
    if (status != FT_OK) return status;
    if (const FT_STATUS s = open_device(handle)) return s;
    // Other mask bits have no effect, since FT_Write takes its bytes at once and leaves none
    // waiting to be sent.
    if (mask & FT_PURGE_RX) {
        // What a read could take now goes; what is on its way comes later.
        auto& rx = script().rx;
        // The count is taken once, before the first byte goes, so bytes that become readable
        // during the loop are kept.
        for (uint32_t n = readable_now(); n > 0; --n) rx.pop_front();
    }
    return FT_OK;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
    const FT_STATUS status = enter("FT_SetBaudRate", name_of(handle) + ", " + std::to_string(baud));
    if (status != FT_OK) return status;
    if (const FT_STATUS s = open_device(handle)) return s;
    return baud < LOWEST_BAUD || baud > HIGHEST_BAUD ? FT_INVALID_BAUD_RATE : FT_OK;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms) {
    const FT_STATUS status =
        enter("FT_SetTimeouts", name_of(handle) + ", " + std::to_string(read_ms) + ", " + std::to_string(write_ms));
    if (status != FT_OK) return status;
    size_t index = 0;
    if (const FT_STATUS s = open_device(handle, index)) return s;
    script().states[index].read_timeout_ms = read_ms;  // writes never wait here
    return FT_OK;
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t word_length, uint8_t stop_bits, uint8_t parity) {
    const FT_STATUS status =
        enter("FT_SetDataCharacteristics", name_of(handle) + ", " + std::to_string(word_length) + ", " +
                                               std::to_string(stop_bits) + ", " + std::to_string(parity));
    if (status != FT_OK) return status;
    if (const FT_STATUS s = open_device(handle)) return s;
    // Word length and stop bits must be one of the listed values, while parity is a range check
    // from 0 up to FT_PARITY_SPACE.
    if ((word_length != FT_BITS_7 && word_length != FT_BITS_8) ||
        (stop_bits != FT_STOP_BITS_1 && stop_bits != FT_STOP_BITS_2) || parity > FT_PARITY_SPACE) {
        return FT_INVALID_PARAMETER;
    }
    return FT_OK;
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
    const FT_STATUS status = enter("FT_SetFlowControl", name_of(handle) + ", " + std::to_string(flow) + ", " +
                                                            std::to_string(xon) + ", " + std::to_string(xoff));
    if (status != FT_OK) return status;
    return open_device(handle);
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    const FT_STATUS status = enter("FT_SetLatencyTimer", name_of(handle) + ", " + std::to_string(ms));
    if (status != FT_OK) return status;
    if (const FT_STATUS s = open_device(handle)) return s;
    if (ms == 0) return FT_INVALID_PARAMETER;
    // One value for all devices, kept across close and open.
    script().latency = ms;
    return FT_OK;
}

FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* ms) {
    const FT_STATUS status = enter("FT_GetLatencyTimer", name_of(handle));
    if (status != FT_OK) return status;
    if (const FT_STATUS s = open_device(handle)) return s;
    if (ms == nullptr) return FT_INVALID_PARAMETER;
    *ms = script().latency_read_back.value_or(script().latency);
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, uint32_t* type, uint32_t* id, char* serial16, char* description64,
                           void* reserved) {
    const FT_STATUS status =
        enter("FT_GetDeviceInfo", name_of(handle) + (reserved == nullptr ? ", null" : ", reserved"));
    if (status != FT_OK) return status;
    size_t index = 0;
    // For an unplugged device this call answers FT_DEVICE_NOT_FOUND, where the other calls give
    // FT_IO_ERROR.
    if (const FT_STATUS s = open_device(handle, index, FT_DEVICE_NOT_FOUND)) return s;
    const Device& d = script().devices[index];
    if (type != nullptr) *type = d.type;
    if (id != nullptr) *id = d.id;
    copy_text(d, d.serial, serial16, FT_SERIAL_NUMBER_SIZE);
    copy_text(d, d.description, description64, FT_DESCRIPTION_SIZE);
    return FT_OK;
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes) {
    const FT_STATUS status = enter("FT_GetQueueStatus", name_of(handle));
    if (status != FT_OK) return status;
    if (const FT_STATUS s = open_device(handle)) return s;
    if (rx_bytes == nullptr) return FT_INVALID_PARAMETER;
    // Asking for the count is treated as waiting for bytes, so a programme that polls here before
    // it reads still gets its answer. This happens even when a scripted count replaces the result.
    if (readable_now() == 0) land_next_answer();
    auto& counts = script().queue_counts;
    uint32_t count = readable_now();
    if (!counts.empty()) {
        // Replaces only the number reported; FT_Read goes on delivering what the queue really
        // holds.
        count = counts.front();
        counts.pop_front();
    }
    *rx_bytes = count;
    return FT_OK;
}

// Takes what is readable until `count` bytes have come or the read time-out,
// counted from the start of the call, has passed; waits on the linked clock.
// A scripted step with a limit is a short answer that comes at once.
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned) {
    const FT_STATUS status = enter("FT_Read", name_of(handle) + ", " + std::to_string(count));
    if (status != FT_OK) return status;
    // Taken before the handle is checked, so a call on a bad handle uses up a step as well,
    // whereas a status queued with fail() returns earlier and leaves the step for the next call.
    const Step step = next_step(script().reads);
    if (step.status != FT_OK) return step.status;
    size_t index = 0;
    if (const FT_STATUS s = open_device(handle, index)) return s;
    if (returned == nullptr || (buffer == nullptr && count != 0)) return FT_INVALID_PARAMETER;
    *returned = 0;

    const uint64_t start = os_tick_us();
    const uint32_t timeout_ms = script().states[index].read_timeout_ms;
    // Milliseconds to microseconds, widened first so that a large time-out does not overflow: a
    // start at 5000 with 100 ms gives a deadline of 105000.
    const uint64_t deadline = timeout_ms == 0 ? NEVER : start + static_cast<uint64_t>(timeout_ms) * 1000u;
    // With a count of 5 and a limit of 2, two bytes are enough to end the call.
    const uint32_t wanted = std::min(count, step.limit);
    auto* out = static_cast<uint8_t*>(buffer);
    auto& rx = script().rx;
    uint32_t got = 0;
    for (;;) {
        for (uint32_t n = readable_now(); n > 0 && got < wanted; --n) {
            out[got++] = rx.front().value;
            rx.pop_front();
        }
        *returned = got;
        if (got == wanted) return FT_OK;
        // The host waits with nothing left to take: an answer on its way arrives.
        if (readable_now() == 0 && land_next_answer()) continue;
        // A short step does not wait for the clock: with a limit of 2 and one byte there, it
        // returns that one byte.
        if (step.limit < count) return FT_OK;
        // Checked after the bytes were taken, so those that came before the unplugging are in the
        // buffer and in `returned` even though the call fails.
        if (gone(index)) return FT_IO_ERROR;
        const uint64_t now = os_tick_us();
        if (now >= deadline) return FT_OK;
        // The unplug time counts as an event too; otherwise the wait would sleep past it and
        // report the loss late.
        const uint64_t next = std::min(next_arrival(), script().states[index].unplug_at_us);
        // Nothing more can come and no time-out ends the wait: it is over.
        if (next == NEVER && deadline == NEVER) return FT_OK;
        // Wakes for whichever comes first and goes round again. At the deadline the loop once more
        // takes what is readable before it returns FT_OK with what it has.
        os_sleep_until_us(std::min(next, deadline));
    }
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t count, uint32_t* written_count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::string args = name_of(handle) + ", " + std::to_string(count) + ":";
    for (uint32_t i = 0; i < count && bytes != nullptr; ++i) {
        // Room for a space, two hex digits and the terminator.
        char text[4];
        std::snprintf(text, sizeof text, " %02X", bytes[i]);
        args += text;
    }
    // The log shows all bytes the caller offered, also when the call fails or is cut short;
    // written() holds the accepted ones.
    const FT_STATUS status = enter("FT_Write", args);
    if (status != FT_OK) return status;
    const Step step = next_step(script().writes);
    if (step.status != FT_OK) return step.status;
    if (const FT_STATUS s = open_device(handle)) return s;
    if (written_count == nullptr || (bytes == nullptr && count != 0)) return FT_INVALID_PARAMETER;
    // With a count of 5 and a limit of 2, the first two bytes are accepted and the caller is told
    // 2, so it has to send the other three itself.
    const uint32_t n = std::min(count, step.limit);
    script().written.insert(script().written.end(), bytes, bytes + n);
    *written_count = n;
    // A short write lands an answer as well, so a message sent in two parts lands two feeds.
    // Failed writes have returned above and leave the answer on its way.
    land_next_answer();  // the far side answers what it was sent
    return FT_OK;
}

FT_STATUS FT_SetRts(FT_HANDLE handle) {
    const FT_STATUS status = enter("FT_SetRts", name_of(handle));
    if (status != FT_OK) return status;
    size_t index = 0;
    if (const FT_STATUS s = open_device(handle, index)) return s;
    script().states[index].rts = true;
    return FT_OK;
}

FT_STATUS FT_ClrRts(FT_HANDLE handle) {
    const FT_STATUS status = enter("FT_ClrRts", name_of(handle));
    if (status != FT_OK) return status;
    size_t index = 0;
    if (const FT_STATUS s = open_device(handle, index)) return s;
    script().states[index].rts = false;
    return FT_OK;
}

}  // extern "C"
