/*
 * The driver interface: the one door between the programme and an FTDI
 * USB-serial adapter. Every backend (Linux, simulated, a test's double)
 * implements exactly these functions; an executable links one of them.
 *
 * Contract shared by all backends:
 *  - FT_Read blocks until `count` bytes have arrived or the read time-out,
 *    counted from the start of the call, has passed; it then returns FT_OK
 *    with what it has. FT_Write likewise with the write time-out.
 *  - A handle that is null, all ones, closed or unknown is refused with
 *    FT_INVALID_HANDLE, never a crash.
 *  - A device that has gone away answers FT_IO_ERROR or
 *    FT_DEVICE_NOT_FOUND, never a hang.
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

/* FT_ListDevices flags */
#define FT_LIST_NUMBER_ONLY 0x80000000u
#define FT_LIST_BY_INDEX 0x40000000u
/* FT_OpenEx flags (also combined with FT_LIST_BY_INDEX) */
#define FT_OPEN_BY_SERIAL_NUMBER 1u
#define FT_OPEN_BY_DESCRIPTION 2u
/* FT_Purge mask */
#define FT_PURGE_RX 1u
#define FT_PURGE_TX 2u
/* FT_SetDataCharacteristics */
#define FT_BITS_8 8u
#define FT_STOP_BITS_1 0u
#define FT_PARITY_NONE 0u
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
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t word_length, uint8_t stop_bits,
                                    uint8_t parity);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms);
FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* ms);
/* serial16: 16 bytes, description64: 64 bytes; either may be null. */
FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, uint32_t* type, uint32_t* id, char* serial16,
                           char* description64, void* reserved);
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes);
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* returned);
FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t count, uint32_t* written);
FT_STATUS FT_SetRts(FT_HANDLE handle);
FT_STATUS FT_ClrRts(FT_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
