// The simulated adapters' answer to the driver library's optional call for
// the COM port of an open adapter, which the Windows driver backend looks up
// (platform/driver_windows_internal.h). It is no part of the driver
// interface: only the stand-in driver DLL exports it, so that Windows rigs
// see COM3, COM4, ... (sim_control.h, adapter key com_port).
#pragma once

#include <stdint.h>

#include "platform/ftdi_driver.h"

#ifdef __cplusplus
extern "C" {
#endif

// FT_OK and the adapter's COM port number in *number (-1 when it has none);
// refuses handles and a pulled-out adapter as every call on a handle does,
// and a null output with FT_INVALID_PARAMETER.
FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, int32_t* number);

#ifdef __cplusplus
}
#endif
