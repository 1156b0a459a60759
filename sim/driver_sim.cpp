// The driver interface (platform/ftdi_driver.h) over simulated adapters.
//
// Every call first brings the simulated world up to the present, then
// refuses, in this order: a null, all-ones, closed or unknown handle
// (FT_INVALID_HANDLE); a device that has been pulled out (FT_IO_ERROR, or
// FT_DEVICE_NOT_FOUND from FT_GetDeviceInfo); a scripted fault of the
// scenario; bad arguments (FT_INVALID_PARAMETER). Only then does it work.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "platform/ftdi_driver.h"
#include "platform/os_services.h"
#include "sim/driver_sim_com_port.h"
#include "sim/sim_unit.h"
#include "sim/sim_world.h"

namespace {

constexpr uint32_t DRIVER_VERSION = 0x00030204;
constexpr uint32_t DEVICE_TYPE = 5;
constexpr uint32_t DEVICE_ID = 0x04036001;  // USB vendor and product number of the adapters
constexpr uint32_t LOWEST_BAUD = 183;
constexpr uint32_t HIGHEST_BAUD = 3000000;
constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

struct Call {
    SimAdapterState* adapter;  // null when status says why not
    uint64_t now_us;
    FT_STATUS status;
};

// The world, after the fault hook has seen the host's call.
SimWorld& world_for(const char* function) {
    if (SimFaultHook* hook = sim_fault_hook()) hook->host_call(function);
    return sim_world();
}

Call begin(FT_HANDLE handle, const char* function, FT_STATUS when_gone = FT_IO_ERROR) {
    SimWorld& world = world_for(function);
    const uint64_t now = world.advance();
    SimAdapterState* adapter = world.by_handle(handle);
    if (adapter == nullptr) return Call{nullptr, now, FT_INVALID_HANDLE};
    if (!adapter->wire->plugged()) return Call{nullptr, now, when_gone};
    const FT_STATUS fault = world.scripted_fault(*adapter, function);
    if (fault != FT_OK) return Call{nullptr, now, fault};
    return Call{adapter, now, FT_OK};
}

// Copies a text into a caller's buffer of `size` bytes, always terminated.
void copy_text(char* out, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

FT_STATUS open_adapter(SimWorld& world, uint32_t index, const char* function, FT_HANDLE* handle) {
    SimAdapterState& adapter = world.adapters[index];
    const FT_STATUS fault = world.scripted_fault(adapter, function);
    if (fault != FT_OK) return fault;
    if (adapter.handle != 0) return FT_DEVICE_NOT_OPENED;                   // open elsewhere already
    if (os_tick_us() < adapter.settled_at_us) return FT_DEVICE_NOT_OPENED;  // no permission yet
    switch (adapter.setup.open_handle) {
        case SimOpenHandle::null: *handle = nullptr; return FT_OK;
        case SimOpenHandle::all_ones: *handle = reinterpret_cast<FT_HANDLE>(~static_cast<uintptr_t>(0)); return FT_OK;
        case SimOpenHandle::normal: break;
    }
    *handle = world.open(index);
    if (SimUnit* unit = world.unit(index)) unit->raise_at(SimRaisePoint::open, os_tick_us());
    return FT_OK;
}

}  // namespace

FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    SimWorld& world = world_for("FT_ListDevices");
    world.advance();
    sim_hand_on_draw(world);
    if (world.scenario.list_status != FT_OK) return world.scenario.list_status;
    const std::vector<uint32_t> listed = world.listed();
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (arg1 == nullptr) return FT_INVALID_PARAMETER;
        *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(listed.size());
        return FT_OK;
    }
    if (!(flags & FT_LIST_BY_INDEX)) return FT_INVALID_PARAMETER;
    const uint32_t what = flags & ~FT_LIST_BY_INDEX;
    if ((what != FT_OPEN_BY_SERIAL_NUMBER && what != FT_OPEN_BY_DESCRIPTION) || arg2 == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    const uintptr_t index = reinterpret_cast<uintptr_t>(arg1);
    if (index >= listed.size()) return FT_DEVICE_NOT_FOUND;
    const SimAdapterState& adapter = world.adapters[listed[index]];
    copy_text(static_cast<char*>(arg2), FT_LIST_BUFFER_SIZE,
              what == FT_OPEN_BY_SERIAL_NUMBER ? adapter.serial_number : adapter.description);
    return FT_OK;
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    SimWorld& world = world_for("FT_Open");
    world.advance();
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    const std::vector<uint32_t> listed = world.listed();
    if (index < 0 || static_cast<size_t>(index) >= listed.size()) return FT_DEVICE_NOT_FOUND;
    return open_adapter(world, listed[static_cast<size_t>(index)], "FT_Open", handle);
}

FT_STATUS FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
    SimWorld& world = world_for("FT_OpenEx");
    world.advance();
    if (handle == nullptr || arg == nullptr) return FT_INVALID_PARAMETER;
    if (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION) return FT_INVALID_PARAMETER;
    const char* wanted = static_cast<const char*>(arg);
    for (uint32_t index : world.listed()) {
        const SimAdapterState& adapter = world.adapters[index];
        const std::string& text = flags == FT_OPEN_BY_SERIAL_NUMBER ? adapter.serial_number : adapter.description;
        if (text == wanted) return open_adapter(world, index, "FT_OpenEx", handle);
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    SimWorld& world = world_for("FT_Close");
    world.advance();
    SimAdapterState* adapter = world.by_handle(handle);
    if (adapter == nullptr) return FT_INVALID_HANDLE;
    if (adapter->wire->plugged()) {
        const FT_STATUS fault = world.scripted_fault(*adapter, "FT_Close");
        if (fault != FT_OK) return fault;
    }
    world.close(*adapter);  // a device that was pulled out closes without complaint
    return FT_OK;
}

FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, uint32_t* version) {
    const Call call = begin(handle, "FT_GetDriverVersion");
    if (call.status != FT_OK) return call.status;
    if (version == nullptr) return FT_INVALID_PARAMETER;
    *version = DRIVER_VERSION;
    return FT_OK;
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    (void)mask;
    (void)mode;
    return begin(handle, "FT_SetBitMode").status;
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    const Call call = begin(handle, "FT_ResetDevice");
    if (call.status != FT_OK) return call.status;
    call.adapter->wire->reset_device(call.now_us);
    return FT_OK;
}

FT_STATUS FT_ResetPort(FT_HANDLE handle) { return begin(handle, "FT_ResetPort").status; }

FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask) {
    const Call call = begin(handle, "FT_Purge");
    if (call.status != FT_OK) return call.status;
    call.adapter->wire->purge(mask, call.now_us);
    return FT_OK;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
    const Call call = begin(handle, "FT_SetBaudRate");
    if (call.status != FT_OK) return call.status;
    if (baud < LOWEST_BAUD || baud > HIGHEST_BAUD) return FT_INVALID_BAUD_RATE;
    call.adapter->wire->baud = baud;
    return FT_OK;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms) {
    const Call call = begin(handle, "FT_SetTimeouts");
    if (call.status != FT_OK) return call.status;
    call.adapter->wire->read_timeout_ms = read_ms;
    call.adapter->wire->write_timeout_ms = write_ms;
    return FT_OK;
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t word_length, uint8_t stop_bits, uint8_t parity) {
    const Call call = begin(handle, "FT_SetDataCharacteristics");
    if (call.status != FT_OK) return call.status;
    if ((word_length != 7 && word_length != 8) || (stop_bits != 0 && stop_bits != 2) || parity > 4) {
        return FT_INVALID_PARAMETER;
    }
    call.adapter->wire->word_length = word_length;
    call.adapter->wire->stop_bits = stop_bits;
    call.adapter->wire->parity = parity;
    return FT_OK;
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
    (void)flow;
    (void)xon;
    (void)xoff;
    return begin(handle, "FT_SetFlowControl").status;
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    const Call call = begin(handle, "FT_SetLatencyTimer");
    if (call.status != FT_OK) return call.status;
    if (ms == 0) return FT_INVALID_PARAMETER;
    call.adapter->wire->latency_timer_ms = ms;
    return FT_OK;
}

FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* ms) {
    const Call call = begin(handle, "FT_GetLatencyTimer");
    if (call.status != FT_OK) return call.status;
    if (ms == nullptr) return FT_INVALID_PARAMETER;
    *ms = call.adapter->wire->latency_timer_ms;
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, uint32_t* type, uint32_t* id, char* serial16, char* description64,
                           void* reserved) {
    (void)reserved;
    const Call call = begin(handle, "FT_GetDeviceInfo", FT_DEVICE_NOT_FOUND);
    if (call.status != FT_OK) return call.status;
    if (type != nullptr) *type = DEVICE_TYPE;
    if (id != nullptr) *id = DEVICE_ID;
    if (serial16 != nullptr) copy_text(serial16, FT_SERIAL_NUMBER_SIZE, call.adapter->serial_number);
    if (description64 != nullptr) copy_text(description64, FT_DESCRIPTION_SIZE, call.adapter->description);
    return FT_OK;
}

FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, int32_t* number) {
    const Call call = begin(handle, "FT_GetComPortNumber");
    if (call.status != FT_OK) return call.status;
    if (number == nullptr) return FT_INVALID_PARAMETER;
    *number = call.adapter->com_port;
    return FT_OK;
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes) {
    const Call call = begin(handle, "FT_GetQueueStatus");
    if (call.status != FT_OK) return call.status;
    if (rx_bytes == nullptr) return FT_INVALID_PARAMETER;
    *rx_bytes = call.adapter->wire->readable(call.now_us);
    return FT_OK;
}

// Waits for `count` bytes until the read time-out, counted from the start of
// the call, has passed. The host does nothing else meanwhile, so the world's
// events (bytes reaching the unit, its timers) that fall before the end of
// the wait are processed ahead of the clock, at their own times; the thread
// sleeps only until the asked-for bytes become readable or the time-out ends.
// No busy wait, one wake-up per answer on the real clock, and on the virtual
// clock no wall time.
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned) {
    if (returned != nullptr) *returned = 0;  // also when the call fails
    const Call call = begin(handle, "FT_Read");
    if (call.status != FT_OK) return call.status;
    if (returned == nullptr || (buffer == nullptr && count != 0)) return FT_INVALID_PARAMETER;
    SimWire& wire = *call.adapter->wire;
    SimWorld& world = sim_world();
    const uint64_t deadline =
        wire.read_timeout_ms == 0 ? NEVER : call.now_us + static_cast<uint64_t>(wire.read_timeout_ms) * 1000u;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    uint64_t now = call.now_us;
    for (;;) {
        if (!wire.plugged()) {
            *returned = got;
            return FT_IO_ERROR;
        }
        got += wire.take(out + got, count - got, now);
        if (got == count || now >= deadline) break;
        const uint64_t wake = std::min(wire.readable_at_us(count - got), deadline);
        const uint64_t event = world.next_event_us();
        if (event != NEVER && event <= wake) {
            world.advance_to(event);
            // A pulled-out adapter ends the wait at the moment it goes.
            if (!wire.plugged()) {
                os_sleep_until_us(event);
                now = world.advance();
            }
            continue;
        }
        // Without a time-out and with nothing left to come the wait would never end.
        if (wake == NEVER) break;
        os_sleep_until_us(wake);
        now = world.advance();
    }
    *returned = got;
    return FT_OK;
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t count, uint32_t* written) {
    if (written != nullptr) *written = 0;  // also when the call fails
    const Call call = begin(handle, "FT_Write");
    if (call.status != FT_OK) return call.status;
    if (written == nullptr || (buffer == nullptr && count != 0)) return FT_INVALID_PARAMETER;
    call.adapter->wire->host_write(static_cast<const uint8_t*>(buffer), count, call.now_us);
    *written = count;
    return FT_OK;
}

FT_STATUS FT_SetRts(FT_HANDLE handle) {
    const Call call = begin(handle, "FT_SetRts");
    if (call.status != FT_OK) return call.status;
    call.adapter->wire->set_rts(true, call.now_us);
    return FT_OK;
}

FT_STATUS FT_ClrRts(FT_HANDLE handle) {
    const Call call = begin(handle, "FT_ClrRts");
    if (call.status != FT_OK) return call.status;
    call.adapter->wire->set_rts(false, call.now_us);
    return FT_OK;
}
