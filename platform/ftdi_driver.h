/*
 * The driver interface: the one door between the programme and an FTDI
 * USB-serial adapter. Every backend (Linux, simulated, a test's double, the
 * Windows library) implements exactly these functions; an executable links
 * one of them.
 *
 * THE CONTRACT
 *
 * What follows is what the programme may rely on from every backend. The
 * contract suite (tests/contract/) is written once against this text and
 * runs against each backend; where a backend cannot show a clause, the suite
 * says so for that backend. Where a backend differs by design, the
 * difference is named under "Backends" at the end of this comment.
 *
 * General
 *  - Statuses: FT_OK (0) is success; every failure is one of the other
 *    values of the enumeration below (1 to 19), never any other number. The
 *    programme tells only zero from non-zero apart.
 *  - Handles: FT_Open/FT_OpenEx hand out a handle that is neither null nor
 *    all ones. Every call that takes a handle refuses a null, all-ones,
 *    closed or never-issued handle with FT_INVALID_HANDLE, never a crash and
 *    never a wait. FT_Close frees the handle; from then on it is refused like
 *    any unknown one. Whether a later open hands out the same value again is
 *    the backend's business: the programme never keeps a handle past its
 *    close.
 *  - An adapter is open at most once: opening it again while a handle is
 *    open fails with FT_DEVICE_NOT_OPENED. Once closed it opens again.
 *  - Outputs: an output address the call must write (a count, a version, a
 *    latency, a handle) that is null makes the call fail with
 *    FT_INVALID_PARAMETER; so does a null data buffer with a count above 0.
 *    FT_GetDeviceInfo is the exception: each of its outputs may be null and
 *    is then skipped.
 *  - Texts: a serial number or description written into a caller's buffer
 *    always ends with a NUL inside that buffer: at most 63 characters in a
 *    64-byte buffer, 15 in a 16-byte one. A longer text is cut; nothing is
 *    written past the buffer.
 *  - Time-outs are counted from the start of the call, not from the last
 *    byte moved, so bytes trickling in never stretch a read. A time-out of
 *    0 means no limit: the call waits until it has moved every byte or the
 *    adapter goes away. This is the vendor's own meaning of 0, and the
 *    programme needs it to be the same on every backend: the Windows backend
 *    passes the value to the vendor's library unchanged, and a value that
 *    meant "wait forever" there and "return at once" elsewhere would make one
 *    call behave in two opposite ways. Until FT_SetTimeouts is called both
 *    time-outs are 0. (The programme always sets a read time-out above 0; a
 *    read of 0 bytes returns at once whatever the time-out.)
 *  - Unplugging: once an adapter has gone away, every call on its handle
 *    except FT_Close fails at once with FT_IO_ERROR or FT_DEVICE_NOT_FOUND,
 *    and a read or write waiting at that moment ends with such a status
 *    instead of waiting out its time-out. FT_Close of that handle succeeds
 *    and frees it. The adapter leaves the list.
 *  - Modem lines: after every successful open RTS is released (de-asserted),
 *    whatever an earlier user of the adapter left it at; FT_SetRts asserts
 *    it and FT_ClrRts releases it. (An asserted RTS holds a unit in reset.)
 *
 * Calls, in the order the programme uses them
 *  FT_ListDevices     see the flags below. The count is the number of
 *                     adapters attached now (0 with none, and FT_OK). By
 *                     index: FT_OK and the text for an index below the
 *                     count, FT_DEVICE_NOT_FOUND from the count on. A flag
 *                     word without FT_LIST_NUMBER_ONLY that is not one of the
 *                     two FT_LIST_BY_INDEX forms, and a null count or buffer
 *                     address, is FT_INVALID_PARAMETER: the request is
 *                     malformed, not a service the adapter lacks
 *                     (FT_NOT_SUPPORTED is kept for that). Index i of the
 *                     list is index i of FT_Open.
 *  FT_Open            the adapter at that list index; FT_DEVICE_NOT_FOUND
 *                     for an index outside the list (negative too).
 *  FT_OpenEx          the first adapter whose serial number or description
 *                     equals the text exactly; FT_DEVICE_NOT_FOUND when none
 *                     does; a null text or flags other than the two below
 *                     FT_INVALID_PARAMETER.
 *  FT_Close           FT_OK for a handle that was open (also after an
 *                     unplug); the handle is refused from then on.
 *  FT_GetDriverVersion  FT_OK and a version number (traced only).
 *  FT_SetBitMode      mode 0 (plain serial port) succeeds with any mask.
 *                     Other modes are the backend's.
 *  FT_ResetDevice, FT_ResetPort  FT_OK on an open adapter.
 *  FT_Purge           FT_PURGE_RX drops every received byte that a read
 *                     could have taken at the moment of the call: afterwards
 *                     FT_GetQueueStatus counts 0 and a read gets only bytes
 *                     that arrive later. Bytes still on their way (on the
 *                     line, in the chip) may arrive after the purge.
 *                     FT_PURGE_TX never touches the receive side; it drops
 *                     bytes written but not yet sent as far as the backend
 *                     can reach them (see Backends).
 *  FT_SetBaudRate     FT_OK for the rates the programme uses (9600 to
 *                     250000 and the usual ones up to 1000000);
 *                     FT_INVALID_BAUD_RATE for 0 and for a rate the adapter
 *                     cannot make.
 *  FT_SetTimeouts     FT_OK; see Time-outs above.
 *  FT_SetDataCharacteristics  word length 7 or 8 (FT_BITS_7, FT_BITS_8),
 *                     stop bits 0 or 2 (FT_STOP_BITS_1, FT_STOP_BITS_2),
 *                     parity 0 to 4 (none, odd, even, mark, space) are
 *                     accepted, the five parities the chips and the vendor's
 *                     library know; any other value is FT_INVALID_PARAMETER.
 *  FT_SetFlowControl  FT_FLOW_NONE succeeds. Other modes are the backend's.
 *  FT_SetLatencyTimer 2 to 255 ms succeed; 0 is FT_INVALID_PARAMETER.
 *  FT_GetLatencyTimer FT_OK and the latency in force (traced only).
 *  FT_GetDeviceInfo   FT_OK with type, id, serial number (16-byte buffer)
 *                     and description (64-byte buffer) of the opened
 *                     adapter: the texts FT_ListDevices gives for it, cut to
 *                     the buffer. Success means the adapter still answers:
 *                     after an unplug it fails.
 *  FT_GetQueueStatus  FT_OK and the number of received bytes a read would
 *                     take at once.
 *  FT_Read            FT_OK as soon as `count` bytes have been delivered, or
 *                     FT_OK with fewer (possibly none) when the read time-out
 *                     has passed; *returned is the number delivered. Bytes
 *                     come in the order they were received, unchanged (all
 *                     256 values).
 *  FT_Write           FT_OK as soon as every byte has been accepted for
 *                     sending, or FT_OK with fewer when the write time-out
 *                     has passed; *written is the number accepted. Bytes
 *                     reach the far side in order, unchanged.
 *  FT_SetRts/FT_ClrRts  assert/release RTS; FT_OK on an adapter with modem
 *                     lines.
 *
 * Backends: where they differ by design
 *  Linux (platform/driver_linux*.cpp, over ftdi_sio):
 *   - FT_Purge and FT_ResetDevice reach only the kernel's buffers, never the
 *     chip's own FIFOs. Bytes the chip has received but not yet handed over
 *     (it holds them for up to its latency timer, 2 ms on a flashing run)
 *     survive a purge and become readable after it, where the vendor's
 *     library drops them: a stray byte from the unit just before a purge can
 *     be taken for the answer to the packet that follows. FT_PURGE_TX drops
 *     what the kernel still holds for sending; bytes already handed to the
 *     USB host controller or the chip are sent. The simulated adapter plays
 *     either reach (scenario key purge_reach: chip or host).
 *   - Modem lines: the tty layer raises DTR and RTS when the port opens;
 *     FT_Open releases both as its first act, so a pulse of about a
 *     millisecond remains inside the open. FT_Close releases both, and a
 *     port stays set to drop them at its last close, so a programme that
 *     dies with RTS asserted does not leave the unit in reset either.
 *   - FT_SetLatencyTimer without write access to the port's latency_timer
 *     attribute sets the kernel's low-latency flag instead: the latency read
 *     back is then 1 ms.
 *   - A port without modem lines (a pseudo-terminal) answers FT_SetRts and
 *     FT_ClrRts with FT_OTHER_ERROR.
 *   - FT_SetBitMode with a mode other than 0 and FT_SetFlowControl with a
 *     mode other than FT_FLOW_NONE are FT_NOT_SUPPORTED.
 *  Simulated adapter (sim/driver_sim.cpp) and the test double
 *  (tests/support/driver_double.*):
 *   - Their worlds are closed: when nothing more can ever arrive (no byte on
 *     its way, no event of the far side pending) a read without time-out
 *     ends at once with what there is, instead of hanging the process.
 *   - Written bytes are on the line at once, so FT_PURGE_TX has nothing to
 *     drop.
 *  Windows (platform/driver_windows.cpp, over the adapter maker's library,
 *  loaded at run time):
 *   - The library's own semantics are the reference for the clauses above;
 *     the backend passes every call on unchanged, except that it refuses
 *     null and all-ones handles and null outputs itself, before the library.
 *   - Only listing and opening load the library. A call on a handle before
 *     it is loaded is refused with FT_INVALID_HANDLE and loads nothing (no
 *     handle can have been issued yet). Without a usable library, listing
 *     and opening fail with FT_DEVICE_NOT_FOUND.
 *   - Its contract rig runs it over the stand-in library built from the
 *     simulated adapter, so it shows what the simulated adapter shows.
 */
#ifndef TARVO_PLATFORM_FTDI_DRIVER_H
#define TARVO_PLATFORM_FTDI_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FT_HANDLE;
typedef uint32_t FT_STATUS;

enum {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
    FT_DEVICE_LIST_NOT_READY = 19
};

/* FT_ListDevices flags: the programme passes one of three words, see below. */
#define FT_LIST_NUMBER_ONLY 0x80000000u
#define FT_LIST_BY_INDEX 0x40000000u
/* FT_OpenEx flags (also combined with FT_LIST_BY_INDEX) */
#define FT_OPEN_BY_SERIAL_NUMBER 1u
#define FT_OPEN_BY_DESCRIPTION 2u
/* FT_Purge mask */
#define FT_PURGE_RX 1u
#define FT_PURGE_TX 2u
/* FT_SetDataCharacteristics */
#define FT_BITS_7 7u
#define FT_BITS_8 8u
#define FT_STOP_BITS_1 0u
#define FT_STOP_BITS_2 2u
#define FT_PARITY_NONE 0u
#define FT_PARITY_ODD 1u
#define FT_PARITY_EVEN 2u
#define FT_PARITY_MARK 3u
#define FT_PARITY_SPACE 4u
/* FT_SetFlowControl */
#define FT_FLOW_NONE 0u

/* Buffer sizes the callers pass. */
#define FT_SERIAL_NUMBER_SIZE 16
#define FT_DESCRIPTION_SIZE 64
#define FT_LIST_BUFFER_SIZE 64

/* FT_LIST_NUMBER_ONLY: arg1 is a uint32_t* that receives the count, arg2 null.
 * FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER (or _DESCRIPTION): arg1 is the
 * index cast to a pointer-sized integer, arg2 a 64-byte buffer that receives
 * the NUL-terminated text. */
FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags);
FT_STATUS FT_Open(int index, FT_HANDLE* handle);
/* arg is the NUL-terminated serial number or description. */
FT_STATUS FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, uint32_t* version);
FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_ResetPort(FT_HANDLE handle);
FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, uint32_t baud);
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t word_length, uint8_t stop_bits, uint8_t parity);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms);
FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* ms);
/* serial16: 16 bytes, description64: 64 bytes; either may be null. */
FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, uint32_t* type, uint32_t* id, char* serial16, char* description64,
                           void* reserved);
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes);
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned);
FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t count, uint32_t* written);
FT_STATUS FT_SetRts(FT_HANDLE handle);
FT_STATUS FT_ClrRts(FT_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
