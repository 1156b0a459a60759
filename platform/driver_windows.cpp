// Driver backend for Windows: the adapter maker's D2XX driver library
// (ftd2xx.dll), loaded when the programme first calls the driver.
//
// Nothing of that library is part of the build: no header, no import
// library. The functions are looked up by name and called through pointer
// types written from the driver interface (platform/ftdi_driver.h); on
// 64-bit Windows the library's WINAPI convention is the one calling
// convention there is, and its DWORD and ULONG are 32 bits wide, as the
// interface's uint32_t.
//
// The library is taken from the programme's own folder or from the system
// folder, never from the current directory. It must offer all 21 functions;
// one that lacks any of them (an old or foreign DLL of that name) is not
// used at all, so that no run goes ahead with half a driver. One more call
// is taken when the library has it, and missed by nothing else when it does
// not: FT_GetComPortNumber, the COM port of an open adapter, which only the
// port service asks (com_port_at, driver_windows_internal.h). Without a
// usable library, standard error says which driver package to install and
// every call that lists or opens fails with FT_DEVICE_NOT_FOUND: no adapter
// can be reached, and the run ends as it ends when none is attached.
//
// Only listing and opening load the library. A handle comes from an open,
// so a call on a handle before the library is loaded (the close of a
// transport that never opened anything, at the end of every run that
// stopped before its adapter) has a handle the library never issued: it is
// refused with FT_INVALID_HANDLE and loads nothing, says nothing. A null or
// all-ones handle and a null output are refused here, before the library,
// whatever its version makes of them.
#if !defined(_WIN64)
#error "The Windows driver backend is built for 64-bit Windows only"
#endif

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/driver_windows_internal.h"
#include "platform/ftdi_driver.h"

namespace {

const wchar_t LIBRARY_NAME[] = L"ftd2xx.dll";

// The entry points, in the order of platform/ftdi_driver.h.
using ListDevices_fn = FT_STATUS(WINAPI*)(void*, void*, uint32_t);
using Open_fn = FT_STATUS(WINAPI*)(int, FT_HANDLE*);
using OpenEx_fn = FT_STATUS(WINAPI*)(void*, uint32_t, FT_HANDLE*);
using Handle_fn = FT_STATUS(WINAPI*)(FT_HANDLE);  // Close, ResetDevice, ResetPort, SetRts, ClrRts
using GetDriverVersion_fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint32_t*);
using SetBitMode_fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint8_t, uint8_t);
using Purge_fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint32_t);
using SetBaudRate_fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint32_t);
using SetTimeouts_fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint32_t, uint32_t);
using SetDataCharacteristics_fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint8_t, uint8_t, uint8_t);
using SetFlowControl_fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint16_t, uint8_t, uint8_t);
using SetLatencyTimer_fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint8_t);
using GetLatencyTimer_fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint8_t*);
using GetDeviceInfo_fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint32_t*, uint32_t*, char*, char*, void*);
using GetQueueStatus_fn = FT_STATUS(WINAPI*)(FT_HANDLE, uint32_t*);
using Read_fn = FT_STATUS(WINAPI*)(FT_HANDLE, void*, uint32_t, uint32_t*);
using Write_fn = FT_STATUS(WINAPI*)(FT_HANDLE, const void*, uint32_t, uint32_t*);
// Optional: the COM port number of an open adapter (a LONG, 32 bits on
// Windows), -1 when it has none.
using GetComPortNumber_fn = FT_STATUS(WINAPI*)(FT_HANDLE, int32_t*);

struct DriverTable {
    ListDevices_fn ListDevices;
    Open_fn Open;
    OpenEx_fn OpenEx;
    Handle_fn Close;
    GetDriverVersion_fn GetDriverVersion;
    SetBitMode_fn SetBitMode;
    Handle_fn ResetDevice;
    Handle_fn ResetPort;
    Purge_fn Purge;
    SetBaudRate_fn SetBaudRate;
    SetTimeouts_fn SetTimeouts;
    SetDataCharacteristics_fn SetDataCharacteristics;
    SetFlowControl_fn SetFlowControl;
    SetLatencyTimer_fn SetLatencyTimer;
    GetLatencyTimer_fn GetLatencyTimer;
    GetDeviceInfo_fn GetDeviceInfo;
    GetQueueStatus_fn GetQueueStatus;
    Read_fn Read;
    Write_fn Write;
    Handle_fn SetRts;
    Handle_fn ClrRts;
    GetComPortNumber_fn GetComPortNumber;  // null when the library lacks it
};

const char INSTALL_ADVICE[] =
    "Install FTDI's D2XX driver package for 64-bit Windows (FTDI's VCP driver package includes it),\n"
    "or place its 64-bit ftd2xx.dll beside tarvo-flash.exe.\n";

// The folder of this executable, with a trailing backslash; empty when unknown.
bool module_folder(wchar_t* path, DWORD size) {
    const DWORD length = GetModuleFileNameW(nullptr, path, size);
    if (length == 0 || length >= size) return false;
    for (DWORD i = length; i > 0; --i) {
        if (path[i - 1] == L'\\' || path[i - 1] == L'/') {
            path[i] = L'\0';
            return true;
        }
    }
    return false;
}

// Loads the library from the programme's folder or the system folder.
HMODULE load_library() {
    HMODULE module =
        LoadLibraryExW(LIBRARY_NAME, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return module;

    // A system without the search flags: the same two folders by full path.
    wchar_t path[MAX_PATH + 16];
    if (module_folder(path, MAX_PATH)) {
        wcscat(path, LIBRARY_NAME);
        module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module != nullptr) return module;
    }
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    wcscat(path, L"\\");
    wcscat(path, LIBRARY_NAME);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <typename Fn>
bool look_up(HMODULE module, const char* name, Fn& slot, const char*& missing) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        if (missing == nullptr) missing = name;
        return false;
    }
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
    return true;
}

// The table of a library that offers every function, or null (after the
// message on standard error) when there is none.
const DriverTable* load_driver() {
    static DriverTable table{};
    HMODULE module = load_library();
    if (module == nullptr) {
        const DWORD error = GetLastError();
        const char* why = error == ERROR_MOD_NOT_FOUND    ? ": not found beside the programme or in the system folder"
                          : error == ERROR_BAD_EXE_FORMAT ? ": the file is no 64-bit Windows library"
                                                          : "";
        std::fprintf(stderr, "tarvo-flash: cannot load the adapter driver ftd2xx.dll%s (Windows error %lu).\n%s", why,
                     static_cast<unsigned long>(error), INSTALL_ADVICE);
        return nullptr;
    }
    const char* missing = nullptr;
    bool all = true;
    all &= look_up(module, "FT_ListDevices", table.ListDevices, missing);
    all &= look_up(module, "FT_Open", table.Open, missing);
    all &= look_up(module, "FT_OpenEx", table.OpenEx, missing);
    all &= look_up(module, "FT_Close", table.Close, missing);
    all &= look_up(module, "FT_GetDriverVersion", table.GetDriverVersion, missing);
    all &= look_up(module, "FT_SetBitMode", table.SetBitMode, missing);
    all &= look_up(module, "FT_ResetDevice", table.ResetDevice, missing);
    all &= look_up(module, "FT_ResetPort", table.ResetPort, missing);
    all &= look_up(module, "FT_Purge", table.Purge, missing);
    all &= look_up(module, "FT_SetBaudRate", table.SetBaudRate, missing);
    all &= look_up(module, "FT_SetTimeouts", table.SetTimeouts, missing);
    all &= look_up(module, "FT_SetDataCharacteristics", table.SetDataCharacteristics, missing);
    all &= look_up(module, "FT_SetFlowControl", table.SetFlowControl, missing);
    all &= look_up(module, "FT_SetLatencyTimer", table.SetLatencyTimer, missing);
    all &= look_up(module, "FT_GetLatencyTimer", table.GetLatencyTimer, missing);
    all &= look_up(module, "FT_GetDeviceInfo", table.GetDeviceInfo, missing);
    all &= look_up(module, "FT_GetQueueStatus", table.GetQueueStatus, missing);
    all &= look_up(module, "FT_Read", table.Read, missing);
    all &= look_up(module, "FT_Write", table.Write, missing);
    all &= look_up(module, "FT_SetRts", table.SetRts, missing);
    all &= look_up(module, "FT_ClrRts", table.ClrRts, missing);
    const char* optional_missing = nullptr;
    if (!look_up(module, "FT_GetComPortNumber", table.GetComPortNumber, optional_missing)) {
        table.GetComPortNumber = nullptr;
    }
    if (!all) {
        wchar_t wide_path[MAX_PATH];
        char path[4 * MAX_PATH] = "ftd2xx.dll";
        const DWORD length = GetModuleFileNameW(module, wide_path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            WideCharToMultiByte(CP_ACP, 0, wide_path, -1, path, sizeof path, nullptr, nullptr);
        }
        std::fprintf(stderr,
                     "tarvo-flash: the adapter driver %s lacks the function %s\n"
                     "(an old version, or not FTDI's D2XX driver).\n%s",
                     path, missing, INSTALL_ADVICE);
        FreeLibrary(module);
        return nullptr;
    }
    return &table;  // the library stays loaded until the process ends
}

// The table once the library has been loaded; null before that, and for good
// when it could not be loaded.
std::atomic<const DriverTable*> loaded_table{nullptr};

// Loaded once, on the first call that lists or opens (the programme is
// single-threaded; a function-local static is thread-safe all the same).
const DriverTable* driver() {
    static const DriverTable* const table = [] {
        const DriverTable* t = load_driver();
        loaded_table.store(t, std::memory_order_release);
        return t;
    }();
    return table;
}

// The table for a call on `handle`, or null when the handle cannot be one
// the library issued: null, all ones, or any handle before the library is
// loaded. Never loads the library.
const DriverTable* driver_for(FT_HANDLE handle) {
    if (handle == nullptr || handle == reinterpret_cast<FT_HANDLE>(~uintptr_t{0})) return nullptr;
    return loaded_table.load(std::memory_order_acquire);
}

// The handles this programme holds open, for the port service: an adapter
// that is open here is asked about its COM port on its own handle, since a
// second open of it would fail.
std::mutex open_handles_mutex;
std::vector<FT_HANDLE> open_handles;

void opened(FT_STATUS status, FT_HANDLE handle) {
    if (status != FT_OK || handle == nullptr || handle == reinterpret_cast<FT_HANDLE>(~uintptr_t{0})) return;
    const std::lock_guard<std::mutex> lock(open_handles_mutex);
    open_handles.push_back(handle);
}

void closed(FT_HANDLE handle) {
    const std::lock_guard<std::mutex> lock(open_handles_mutex);
    open_handles.erase(std::remove(open_handles.begin(), open_handles.end(), handle), open_handles.end());
}

constexpr FT_STATUS NO_DRIVER = FT_DEVICE_NOT_FOUND;
constexpr FT_STATUS NOT_ISSUED = FT_INVALID_HANDLE;
constexpr FT_STATUS MALFORMED = FT_INVALID_PARAMETER;

}  // namespace

extern "C" {

FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    if ((flags & FT_LIST_NUMBER_ONLY) != 0 ? arg1 == nullptr : arg2 == nullptr) return MALFORMED;
    const DriverTable* d = driver();
    return d != nullptr ? d->ListDevices(arg1, arg2, flags) : NO_DRIVER;
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    if (handle == nullptr) return MALFORMED;
    const DriverTable* d = driver();
    if (d == nullptr) return NO_DRIVER;
    const FT_STATUS status = d->Open(index, handle);
    opened(status, *handle);
    return status;
}

FT_STATUS FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
    if (arg == nullptr || handle == nullptr) return MALFORMED;
    const DriverTable* d = driver();
    if (d == nullptr) return NO_DRIVER;
    const FT_STATUS status = d->OpenEx(arg, flags, handle);
    opened(status, *handle);
    return status;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    // The programme never uses a handle after its close, whatever the close answered.
    closed(handle);
    return d->Close(handle);
}

FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, uint32_t* version) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    if (version == nullptr) return MALFORMED;
    return d->GetDriverVersion(handle, version);
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->SetBitMode(handle, mask, mode);
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->ResetDevice(handle);
}

FT_STATUS FT_ResetPort(FT_HANDLE handle) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->ResetPort(handle);
}

FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->Purge(handle, mask);
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->SetBaudRate(handle, baud);
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->SetTimeouts(handle, read_ms, write_ms);
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t word_length, uint8_t stop_bits, uint8_t parity) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->SetDataCharacteristics(handle, word_length, stop_bits, parity);
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->SetFlowControl(handle, flow, xon, xoff);
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->SetLatencyTimer(handle, ms);
}

FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* ms) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    if (ms == nullptr) return MALFORMED;
    return d->GetLatencyTimer(handle, ms);
}

FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, uint32_t* type, uint32_t* id, char* serial16, char* description64,
                           void* reserved) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->GetDeviceInfo(handle, type, id, serial16, description64, reserved);
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    if (rx_bytes == nullptr) return MALFORMED;
    return d->GetQueueStatus(handle, rx_bytes);
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    if (returned == nullptr || (buffer == nullptr && count > 0)) return MALFORMED;
    return d->Read(handle, buffer, count, returned);
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t count, uint32_t* written) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    if (written == nullptr || (buffer == nullptr && count > 0)) return MALFORMED;
    return d->Write(handle, buffer, count, written);
}

FT_STATUS FT_SetRts(FT_HANDLE handle) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->SetRts(handle);
}

FT_STATUS FT_ClrRts(FT_HANDLE handle) {
    const DriverTable* d = driver_for(handle);
    if (d == nullptr) return NOT_ISSUED;
    return d->ClrRts(handle);
}

}  // extern "C"

namespace windows_ftdi {

namespace {

// The serial number the driver lists at `index`; false when it lists none there.
bool listed_serial(const DriverTable& d, int index, char (&serial)[FT_LIST_BUFFER_SIZE]) {
    serial[0] = '\0';
    const FT_STATUS status = d.ListDevices(reinterpret_cast<void*>(static_cast<uintptr_t>(index)), serial,
                                           FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
    serial[FT_LIST_BUFFER_SIZE - 1] = '\0';
    return status == FT_OK;
}

// The handle this programme holds on the adapter listed at `index`, or null.
// Told by the serial number, so only a serial number that names one listed
// adapter and one open handle counts.
FT_HANDLE own_handle(const DriverTable& d, int index) {
    char serial[FT_LIST_BUFFER_SIZE];
    if (!listed_serial(d, index, serial) || serial[0] == '\0') return nullptr;
    uint32_t count = 0;
    if (d.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return nullptr;
    for (uint32_t i = 0; i < count && i < 1024; ++i) {
        char other[FT_LIST_BUFFER_SIZE];
        if (static_cast<int>(i) != index && listed_serial(d, static_cast<int>(i), other) &&
            std::strcmp(other, serial) == 0) {
            return nullptr;
        }
    }
    // What FT_GetDeviceInfo gives back is cut to its 16-byte buffer.
    serial[FT_SERIAL_NUMBER_SIZE - 1] = '\0';
    const std::lock_guard<std::mutex> lock(open_handles_mutex);
    FT_HANDLE found = nullptr;
    for (FT_HANDLE handle : open_handles) {
        char held[FT_SERIAL_NUMBER_SIZE] = "";
        if (d.GetDeviceInfo(handle, nullptr, nullptr, held, nullptr, nullptr) != FT_OK) continue;
        held[FT_SERIAL_NUMBER_SIZE - 1] = '\0';
        if (std::strcmp(held, serial) != 0) continue;
        if (found != nullptr) return nullptr;
        found = handle;
    }
    return found;
}

void ask(const DriverTable& d, FT_HANDLE handle, com_port_answer& answer) {
    int32_t number = -1;
    if (d.GetComPortNumber(handle, &number) != FT_OK) {
        answer.lookup = com_port_lookup::failed;
        return;
    }
    answer.lookup = com_port_lookup::answered;
    answer.number = number;
    uint32_t type = 0;
    if (d.GetDeviceInfo(handle, &type, nullptr, nullptr, nullptr, nullptr) == FT_OK) answer.type = type;
}

}  // namespace

com_port_answer com_port_at(int index) {
    com_port_answer answer;
    const DriverTable* d = driver();
    if (d == nullptr || d->GetComPortNumber == nullptr) return answer;
    answer.lookup = com_port_lookup::failed;
    if (index < 0) return answer;

    if (FT_HANDLE handle = own_handle(*d, index)) {
        answer.open_here = true;
        ask(*d, handle, answer);
        return answer;
    }
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = d->Open(index, &handle);
    if (status == FT_DEVICE_NOT_OPENED) answer.lookup = com_port_lookup::held_elsewhere;
    if (status != FT_OK) return answer;
    if (handle == nullptr || handle == reinterpret_cast<FT_HANDLE>(~uintptr_t{0})) return answer;
    ask(*d, handle, answer);
    d->Close(handle);
    return answer;
}

}  // namespace windows_ftdi
