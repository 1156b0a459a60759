// The FTDI chip types, numbered as FT_GetDeviceInfo reports them (the
// numbering of the vendor's device list), and the name of each. The one
// table of chips: the Linux backend tells the chip of a port by these
// numbers, the port services name it by them.
#pragma once

#include <cstdint>

namespace ftdi_chip {
constexpr uint32_t FT232B = 0;     // FT232BM, FT245BM ("BM")
constexpr uint32_t FT232A = 1;     // FT8U232AM, FT8U245AM ("AM")
constexpr uint32_t FT8U100AX = 2;  // the original SIO chip
constexpr uint32_t UNKNOWN = 3;
constexpr uint32_t FT2232C = 4;  // FT2232C/D/L
constexpr uint32_t FT232R = 5;   // FT232R, FT245R
constexpr uint32_t FT2232H = 6;
constexpr uint32_t FT4232H = 7;
constexpr uint32_t FT232H = 8;
constexpr uint32_t FT_X = 9;  // FT-X series (FT230X, FT231X, FT234XD, ...)
constexpr uint32_t FT2233HP = 17;
constexpr uint32_t FT4233HP = 18;
constexpr uint32_t FT2232HP = 19;
constexpr uint32_t FT4232HP = 20;
constexpr uint32_t FT233HP = 21;
constexpr uint32_t FT232HP = 22;
constexpr uint32_t FT4232HA = 24;
}  // namespace ftdi_chip

// Chip name of a chip type number; "" when the number names no known chip.
inline const char* ftdi_chip_name(uint32_t type) {
    switch (type) {
        case ftdi_chip::FT232B: return "FT232B";
        case ftdi_chip::FT232A: return "FT8U232AM";
        case ftdi_chip::FT8U100AX: return "FT8U100AX";
        case ftdi_chip::FT2232C: return "FT2232C";
        case ftdi_chip::FT232R: return "FT232R";
        case ftdi_chip::FT2232H: return "FT2232H";
        case ftdi_chip::FT4232H: return "FT4232H";
        case ftdi_chip::FT232H: return "FT232H";
        case ftdi_chip::FT_X: return "FT-X";
        case ftdi_chip::FT2233HP: return "FT2233HP";
        case ftdi_chip::FT4233HP: return "FT4233HP";
        case ftdi_chip::FT2232HP: return "FT2232HP";
        case ftdi_chip::FT4232HP: return "FT4232HP";
        case ftdi_chip::FT233HP: return "FT233HP";
        case ftdi_chip::FT232HP: return "FT232HP";
        case ftdi_chip::FT4232HA: return "FT4232HA";
        default: return "";
    }
}
