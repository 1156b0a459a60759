// TFTDI: moving bytes over the open adapter. A driver call that fails is
// repeated at once, up to three calls in all; a short transfer is not.
#include <algorithm>
#include <cstdint>

#include "platform/os_services.h"
#include "status/status_codes.h"
#include "status/trace.h"
#include "transport/tftdi.h"

namespace {

constexpr int TRANSFER_CALLS = 3;

// Makes up to TRANSFER_CALLS calls of `call` until one reports FT_OK.
// `failures` receives how many failed before it (TRANSFER_CALLS when all did).
template <typename Call>
FT_STATUS call_with_retries(Call call, int& failures) {
    failures = 0;
    for (;;) {
        const FT_STATUS status = call();
        if (status == FT_OK) return status;
        if (++failures == TRANSFER_CALLS) return status;
    }
}

}  // namespace

const char* TFTDI::stop_reason() const { return stop_requested() ? "was asked to stop" : "has passed its deadline"; }

uint32_t TFTDI::read(void* buffer, uint32_t count) {
    if (deadline_passed() || stop_requested()) {
        trace(1, "[%p] <<< USB.read(size= %i): the run %s", ftHandle, static_cast<int>(count), stop_reason());
        return TIMEOUT_ERROR;
    }
    uint32_t received = 0;
    int failures = 0;
    const FT_STATUS status = call_with_retries([&] { return FT_Read(ftHandle, buffer, count, &received); }, failures);

    if (trace_on(4)) {
        trace(4, "[%p] <<< USB.read(size= %i -> %i) retry= %d | (%s) : ", ftHandle, static_cast<int>(count),
              static_cast<int>(received), failures, ft_status_name(status));
        // Never dump more than the buffer holds, whatever count the driver reported.
        trace_bytes(4, buffer, std::min(received, count));
    }

    if (status != FT_OK) return ERR_FTDI_READ;
    return received == count ? static_cast<uint32_t>(VX_OK) : static_cast<uint32_t>(ERR_FTDI_READ_LESS_DATA);
}

uint32_t TFTDI::write(const void* buffer, uint32_t count) {
    if (deadline_passed() || stop_requested()) {
        trace(1, "[%p] >>> USB.write(size= %i): the run %s", ftHandle, static_cast<int>(count), stop_reason());
        return TIMEOUT_ERROR;
    }
    // The tick is monotonic and never wraps, so a reading below the last
    // write's cannot occur and a write never waits for the counter.
    lastWriteTick = os_tick_ms();

    uint32_t written = 0;
    int failures = 0;
    const FT_STATUS status = call_with_retries([&] { return FT_Write(ftHandle, buffer, count, &written); }, failures);

    if (trace_on(4)) {
        trace(4, "[%p] >>> USB.write(size= %i -> %i) retry= %d | (%s) : ", ftHandle, static_cast<int>(count),
              static_cast<int>(written), failures, ft_status_name(status));
        trace_bytes(4, buffer, std::min(written, count));
    }

    if (status != FT_OK) return ERR_FTDI_WRITE;
    return written == count ? static_cast<uint32_t>(VX_OK) : static_cast<uint32_t>(ERR_FTDI_WRITE_LESS_DATA);
}

int32_t TFTDI::available() {
    uint32_t waiting = 0;
    const FT_STATUS status = FT_GetQueueStatus(ftHandle, &waiting);
    // A count too large for the result must not read as a negative status.
    if (status == FT_OK) return static_cast<int32_t>(std::min<uint32_t>(waiting, INT32_MAX));
    if (trace_on(4)) trace(4, "<ERROR> available()::FT_GetQueueStatus(): %s", ft_status_name(status));
    return static_cast<int32_t>(0u - map_status(status));
}

uint32_t TFTDI::purge() { return map_status(FT_Purge(ftHandle, PURGE_RX_TX)); }

uint32_t TFTDI::set_rts(bool level) { return map_status(level ? FT_SetRts(ftHandle) : FT_ClrRts(ftHandle)); }

uint32_t TFTDI::UART_SetTimeout(uint32_t read_timeout_ms) {
    const FT_STATUS status = FT_SetTimeouts(ftHandle, read_timeout_ms, WRITE_TIMEOUT_MS);
    trace(1, "[%p]UART_SetTimeout(%d ms): FT_status= %u", ftHandle, static_cast<int>(read_timeout_ms),
          static_cast<unsigned>(status));
    return map_status(status);
}
