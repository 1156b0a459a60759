// The names of the driver's statuses (platform/ftdi_driver.h), as traces and
// reports print them: "FT_DEVICE_NOT_OPENED".
#pragma once

#include "platform/ftdi_driver.h"

// The status's name; nullptr for a number that is not one of the driver's
// statuses.
inline const char* ftdi_status_name(FT_STATUS status) {
    // A status is used directly as the index, so the entries must stand in the order of the
    // enumeration in ftdi_driver.h, starting at 0 without gaps: FT_IO_ERROR is 4 and so takes the
    // fifth place.
    static constexpr const char* names[] = {"FT_OK",
                                            "FT_INVALID_HANDLE",
                                            "FT_DEVICE_NOT_FOUND",
                                            "FT_DEVICE_NOT_OPENED",
                                            "FT_IO_ERROR",
                                            "FT_INSUFFICIENT_RESOURCES",
                                            "FT_INVALID_PARAMETER",
                                            "FT_INVALID_BAUD_RATE",
                                            "FT_DEVICE_NOT_OPENED_FOR_ERASE",
                                            "FT_DEVICE_NOT_OPENED_FOR_WRITE",
                                            "FT_FAILED_TO_WRITE_DEVICE",
                                            "FT_EEPROM_READ_FAILED",
                                            "FT_EEPROM_WRITE_FAILED",
                                            "FT_EEPROM_ERASE_FAILED",
                                            "FT_EEPROM_NOT_PRESENT",
                                            "FT_EEPROM_NOT_PROGRAMMED",
                                            "FT_INVALID_ARGS",
                                            "FT_NOT_SUPPORTED",
                                            "FT_OTHER_ERROR",
                                            "FT_DEVICE_LIST_NOT_READY"};
    // The last status is 19, so the table must hold 20 names; a status added at the end of the
    // enumeration needs its name here. Only the count is compared, so two names in swapped places
    // still compile.
    static_assert(sizeof names / sizeof names[0] == FT_DEVICE_LIST_NOT_READY + 1);
    // FT_STATUS is unsigned, so this one comparison covers every number outside the table: 19
    // gives the last name, 20 gives nullptr.
    return status < sizeof names / sizeof names[0] ? names[status] : nullptr;
}
