// TFTDI: the programme's connection to one FTDI USB-serial adapter, built
// only on the driver interface of platform/ftdi_driver.h.
#pragma once

#include <csignal>
#include <cstdint>

#include "platform/ftdi_driver.h"
#include "platform/os_services.h"

class TFTDI {
public:
    TFTDI();
    virtual ~TFTDI();

    TFTDI(const TFTDI&) = delete;
    TFTDI& operator=(const TFTDI&) = delete;

    // Settings every configuration applies besides the caller's.
    static constexpr uint32_t WRITE_TIMEOUT_MS = 100;
    static constexpr uint8_t LATENCY_TIMER_MS = 2;
    static constexpr uint32_t DEFAULT_READ_TIMEOUT_MS = 500;  // open(baud)
    static constexpr uint32_t PURGE_RX_TX = FT_PURGE_RX | FT_PURGE_TX;

    // ---- state and lock ----------------------------------------------------
    void clear_state();
    FT_HANDLE get_handle() const { return ftHandle; }
    const char* get_serial_number() const { return serialNumber; }
    const char* get_description() const { return description; }
    uint32_t get_device_id() const { return deviceId; }
    uint32_t close();
    // Toolkit (the flashing run never calls these): the lock of the adapter
    // for callers that share one TFTDI between threads.
    uint32_t acquire();                     // waits without limit
    uint32_t acquire(uint32_t timeout_ms);  // 0, 0x102 on time-out, 0xFFFFFFFF on failure
    uint32_t release();                     // 0 or RESOURCE_NOT_ACQUIRED

    // "[%i]:NAME" in a buffer of its own that the next call overwrites.
    static const char* ft_status_name(FT_STATUS status);
    // Driver status mapping: FT_OK -> 0, s -> 0xF100 + s.
    static uint32_t map_status(FT_STATUS status) { return status == FT_OK ? 0u : 0xF100u + status; }

    // ---- discovery, opening, configuration --------------------------------
    static int32_t FTDI_getDevNum();
    static const char* serial_number_at(int index);  // null when none
    static const char* description_at(int index);    // null when none; a buffer of its own

    uint32_t open(uint32_t baud, uint32_t read_timeout_ms);
    uint32_t open(uint32_t baud);  // read time-out 500 ms
    uint32_t open_by_index(int index, uint32_t baud, uint32_t read_timeout_ms);
    uint32_t open_by_serial_number(const char* serial, uint32_t baud, uint32_t read_timeout_ms);
    uint32_t open_by_description(const char* description, uint32_t baud, uint32_t read_timeout_ms);
    uint32_t configure(uint32_t baud, uint32_t read_timeout_ms);
    uint32_t refresh_device_info();
    bool device_present();

    // ---- transfer ----------------------------------------------------------
    uint32_t write(const void* buffer, uint32_t count);
    uint32_t read(void* buffer, uint32_t count);
    int32_t available();
    uint32_t purge();
    uint32_t set_rts(bool level);

    // ---- toolkit ------------------------------------------------------------
    // Device calls that the flashing run never makes, kept for tools and
    // tests built on this class: do not look for callers in the programme.
    static bool device_exists(int index);
    static const char* first_serial_number();  // null when none
    uint32_t repair_ftdi();                    // FT_ResetDevice, FT_ResetPort and a purge; the handle stays open
    uint32_t UART_SetTimeout(uint32_t read_timeout_ms);

    // An overall limit for an unattended run, as an os_tick_ms() reading; 0
    // (the default) sets none. Once it has passed, read and write refuse at
    // once with TIMEOUT_ERROR, which ends every loop of the protocol that
    // would otherwise go on as long as the unit keeps answering. A read that
    // has already begun still runs to its own time-out.
    void set_deadline(uint64_t tick_ms) { deadlineTick = tick_ms; }
    bool deadline_passed() const { return deadlineTick != 0 && os_tick_ms() >= deadlineTick; }
    // A request to stop from outside the run (a signal's number in `*flag`,
    // 0 while none came; null: none is watched). Once it is set, read and
    // write refuse at once with TIMEOUT_ERROR, as at the deadline.
    void set_stop_request(const volatile std::sig_atomic_t* flag) { stopFlag = flag; }
    bool stop_requested() const { return stopFlag != nullptr && *stopFlag != 0; }
    // Why read and write refuse: "was asked to stop" or "has passed its deadline".
    const char* stop_reason() const;

protected:
    // Fields in their declared order.
    uint32_t ftDevice;
    uint32_t deviceId;
    char serialNumber[16];
    char description[64];
    os_semaphore* semaphore;
    uint64_t lastWriteTick;  // monotonic ms tick at which the last write began; never wraps
    FT_HANDLE ftHandle;
    uint64_t deadlineTick = 0;
    const volatile std::sig_atomic_t* stopFlag = nullptr;

private:
    uint32_t open_ex(void* arg, uint32_t flags, const char* text, uint32_t baud, uint32_t read_timeout_ms);
    // FT_Open of one index, the handle check and configure; the caller has
    // given up any device held before.
    uint32_t open_index_attempt(int index, uint32_t baud, uint32_t read_timeout_ms);
};
