// TFTDI: lifetime, cleared state, close, the resource lock and the names of
// driver statuses.
#include "transport/tftdi.h"

#include <cstdio>
#include <cstring>

#include "platform/ftdi_status_name.h"
#include "status/status_codes.h"
#include "status/trace.h"

namespace {

// The close trace, shared by close(), a failed configuration and the destructor.
void trace_close(FT_HANDLE handle, FT_STATUS status) {
    if (status == FT_OK) {
        trace(1, "[%p]TFTDI::close : OK", handle);
    } else if (trace_on(1)) {
        trace(1, "[%p]TFTDI::close : FAILED= %s", handle, TFTDI::ft_status_name(status));
    }
}

}  // namespace

TFTDI::TFTDI()
    : ftDevice(0xFFFFFFFFu),
      deviceId(0xFFFFFFFFu),
      serialNumber{},
      description{},
      semaphore(os_semaphore_create()),
      lastWriteTick(0),
      ftHandle(nullptr) {}

// The lock goes first, then the device. The fields are left as they are.
TFTDI::~TFTDI() {
    if (semaphore != nullptr) {
        os_semaphore_destroy(semaphore);
        semaphore = nullptr;
    }
    trace_close(ftHandle, FT_Close(ftHandle));
}

void TFTDI::clear_state() {
    ftHandle = nullptr;
    ftDevice = 0xFFFFFFFFu;
    deviceId = 0xFFFFFFFFu;
    std::memset(serialNumber, 0, sizeof serialNumber);
    std::memset(description, 0, sizeof description);
}

// The driver is asked even without an open device; the state ends cleared
// whatever it answers.
uint32_t TFTDI::close() {
    const FT_STATUS status = FT_Close(ftHandle);
    trace_close(ftHandle, status);
    clear_state();
    return map_status(status);
}

uint32_t TFTDI::acquire() { return acquire(OS_WAIT_INFINITE); }

uint32_t TFTDI::acquire(uint32_t timeout_ms) {
    const uint32_t result = os_semaphore_wait(semaphore, timeout_ms);
    if (result == OS_WAIT_OK) return 0;
    trace(4, "WARNING:RESOURCE_BUSY:FTDI[%p]: %lX >>> %s", static_cast<void*>(this), static_cast<unsigned long>(result),
          ".");
    return result;
}

uint32_t TFTDI::release() {
    if (semaphore == nullptr) {
        trace(4, "MUTEX:Release: semaphore == NULL ?!?! this= %p", static_cast<void*>(this));
    }
    return os_semaphore_signal(semaphore) ? 0u : static_cast<uint32_t>(RESOURCE_NOT_ACQUIRED);
}

const char* TFTDI::ft_status_name(FT_STATUS status) {
    static char text[64];
    const char* name = ftdi_status_name(status) != nullptr ? ftdi_status_name(status) : "__UNKNOWN_FT_STATUS__";
    std::snprintf(text, sizeof text, "[%i]:%s", static_cast<int>(status), name);
    return text;
}
