// TFTDI: finding adapters, opening one and putting it into the serial
// configuration of the link.
#include <cstdint>
#include <cstring>

#include "status/status_codes.h"
#include "status/trace.h"
#include "transport/tftdi.h"

namespace {

constexpr uint32_t LIST_SERIAL_BY_INDEX = FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER;

// A driver may fill a text buffer to the brim; the last byte is always
// forced to NUL so that the text ends inside the buffer.
template <size_t N>
void terminate(char (&text)[N]) {
    text[N - 1] = '\0';
}

// Lists the serial number of device `index` into a 64-byte buffer.
bool list_serial_number(int index, char (&buffer)[FT_LIST_BUFFER_SIZE]) {
    const FT_STATUS status =
        FT_ListDevices(reinterpret_cast<void*>(static_cast<intptr_t>(index)), buffer, LIST_SERIAL_BY_INDEX);
    terminate(buffer);
    return status == FT_OK;
}

// A driver may report success and still hand back no usable handle.
bool handle_is_valid(FT_HANDLE handle) {
    return handle != nullptr && handle != reinterpret_cast<FT_HANDLE>(~uintptr_t{0});
}

// The negated code of a failed count: minus (0xF100 + s), computed without overflow.
int32_t negated_status(FT_STATUS status) { return static_cast<int32_t>(0u - TFTDI::map_status(status)); }

}  // namespace

int32_t TFTDI::FTDI_getDevNum() {
    uint32_t count = 0;
    const FT_STATUS status = FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    const int32_t result = status == FT_OK ? static_cast<int32_t>(count) : negated_status(status);
    trace(1, "FTDI_getDevNum()= %i | ft_status= %i", result, static_cast<int>(status));
    return result;
}

bool TFTDI::device_exists(int index) {
    char scratch[FT_LIST_BUFFER_SIZE] = {};
    return list_serial_number(index, scratch);
}

const char* TFTDI::first_serial_number() {
    static char buffer[FT_LIST_BUFFER_SIZE];
    return list_serial_number(0, buffer) ? buffer : nullptr;
}

const char* TFTDI::serial_number_at(int index) {
    static char buffer[FT_LIST_BUFFER_SIZE];
    return list_serial_number(index, buffer) ? buffer : nullptr;
}

const char* TFTDI::description_at(int index) {
    static char buffer[FT_LIST_BUFFER_SIZE];
    const FT_STATUS status = FT_ListDevices(reinterpret_cast<void*>(static_cast<intptr_t>(index)), buffer,
                                            FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
    terminate(buffer);
    return status == FT_OK ? buffer : nullptr;
}

uint32_t TFTDI::open(uint32_t baud, uint32_t read_timeout_ms) {
    const int32_t count = FTDI_getDevNum();
    if (count <= 0) return NO_FTDI_COMM_DEVICES;

    uint32_t result = NO_FTDI_COMM_DEVICES;
    for (int index = 0; index < count; ++index) {
        if (ftHandle != nullptr) (void)close();  // the device held before is given up; its status does not matter
        result = open_index_attempt(index, baud, read_timeout_ms);
        if (result == VX_OK) return VX_OK;
    }
    return result;  // the last device's failure
}

uint32_t TFTDI::open(uint32_t baud) { return open(baud, DEFAULT_READ_TIMEOUT_MS); }

uint32_t TFTDI::open_by_index(int index, uint32_t baud, uint32_t read_timeout_ms) {
    if (ftHandle != nullptr) (void)close();  // the device held before is given up; its status does not matter
    return open_index_attempt(index, baud, read_timeout_ms);
}

uint32_t TFTDI::open_by_serial_number(const char* serial, uint32_t baud, uint32_t read_timeout_ms) {
    return open_ex(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, serial, baud, read_timeout_ms);
}

uint32_t TFTDI::open_by_description(const char* description_text, uint32_t baud, uint32_t read_timeout_ms) {
    return open_ex(const_cast<char*>(description_text), FT_OPEN_BY_DESCRIPTION, description_text, baud,
                   read_timeout_ms);
}

uint32_t TFTDI::open_index_attempt(int index, uint32_t baud, uint32_t read_timeout_ms) {
    FT_STATUS status = FT_Open(index, &ftHandle);
    if (status == FT_OK && !handle_is_valid(ftHandle)) status = FT_INVALID_HANDLE;
    if (status != FT_OK) {
        if (trace_on(1)) {
            trace(1, "ERROR: FT_Open(idx= %d)= %s || ftHandle= [%p]", index, ft_status_name(status), ftHandle);
        }
        return map_status(status);
    }
    return configure(baud, read_timeout_ms);
}

uint32_t TFTDI::open_ex(void* arg, uint32_t flags, const char* text, uint32_t baud, uint32_t read_timeout_ms) {
    // There is no device to name: nothing is asked of the driver.
    if (text == nullptr) return NULL_POINTER;
    if (ftHandle != nullptr) (void)close();  // the device held before is given up; its status does not matter
    FT_STATUS status = FT_OpenEx(arg, flags, &ftHandle);
    if (status == FT_OK && !handle_is_valid(ftHandle)) status = FT_INVALID_HANDLE;
    if (status != FT_OK) {
        if (trace_on(1)) {
            trace(1, "ERROR: FT_OpenEx(%s)= %s || ftHandle= [%p]", text, ft_status_name(status), ftHandle);
        }
        return map_status(status);
    }
    return configure(baud, read_timeout_ms);
}

// Every setting is applied whatever the ones before it answered; the
// statuses are OR-combined, and any failure gives the device up again.
uint32_t TFTDI::configure(uint32_t baud, uint32_t read_timeout_ms) {
    uint32_t version = 0;
    if (FT_GetDriverVersion(ftHandle, &version) == FT_OK) {
        trace(1, "FTDI Driver version = 0x%x", static_cast<unsigned>(version));
    }

    FT_STATUS combined = FT_OK;
    combined |= FT_SetBitMode(ftHandle, 0, 0);
    combined |= FT_ResetDevice(ftHandle);
    combined |= FT_Purge(ftHandle, PURGE_RX_TX);
    combined |= FT_SetBaudRate(ftHandle, baud);
    combined |= FT_SetTimeouts(ftHandle, read_timeout_ms, WRITE_TIMEOUT_MS);
    combined |= FT_SetDataCharacteristics(ftHandle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    combined |= FT_SetFlowControl(ftHandle, FT_FLOW_NONE, 0, 0);
    combined |= FT_SetLatencyTimer(ftHandle, LATENCY_TIMER_MS);
    if (combined != FT_OK) {
        (void)close();  // the device held before is given up; its status does not matter
        return map_status(combined);
    }

    uint8_t latency = 0;
    (void)FT_GetLatencyTimer(ftHandle, &latency);
    trace(7, "LatencyTimer(%d)=> %d\n", static_cast<int>(LATENCY_TIMER_MS), static_cast<int>(latency));

    (void)refresh_device_info();
    return VX_OK;
}

uint32_t TFTDI::refresh_device_info() {
    const FT_STATUS status = FT_GetDeviceInfo(ftHandle, &ftDevice, &deviceId, serialNumber, description, nullptr);
    terminate(serialNumber);
    terminate(description);
    return map_status(status);
}

// Asks the driver about the open device without touching the object's fields.
bool TFTDI::device_present() {
    uint32_t type = 0;
    uint32_t id = 0;
    char serial[FT_SERIAL_NUMBER_SIZE] = {};
    char text[FT_DESCRIPTION_SIZE] = {};
    return FT_GetDeviceInfo(ftHandle, &type, &id, serial, text, nullptr) == FT_OK;
}

// Resets a stuck adapter in place: the handle stays open.
uint32_t TFTDI::repair_ftdi() {
    trace(4, "repair_ftdi() try: FT_ResetDevice");
    trace(4, "repair_ftdi() try: FT_ResetPort");
    FT_STATUS combined = FT_ResetDevice(ftHandle);
    combined |= FT_ResetPort(ftHandle);
    combined |= FT_Purge(ftHandle, PURGE_RX_TX);
    return map_status(combined);
}
