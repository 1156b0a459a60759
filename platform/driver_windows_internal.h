// What the Windows driver backend (driver_windows.cpp) tells the Windows
// port service (port_service_windows.cpp) beyond the driver interface: the
// COM port of an adapter, from the driver library's optional call for it.
#pragma once

#include <cstdint>

namespace windows_ftdi {

enum class com_port_lookup {
    no_call,         // the library offers no such call (or none is loaded): nothing was asked
    answered,        // number holds the driver's answer (-1: the adapter has no COM port)
    held_elsewhere,  // another programme has the adapter open, so it could not be asked
    failed,          // the adapter is not listed, or the driver refused
};

struct com_port_answer {
    com_port_lookup lookup = com_port_lookup::no_call;
    long number = -1;        // when answered
    uint32_t type = 0;       // the chip's device type number, when answered
    bool open_here = false;  // answered on the handle this programme holds
};

// The COM port of the adapter the driver lists at `index`. The library
// answers only on an open handle: an adapter this programme holds open is
// asked on its own handle; any other is opened for the question and closed
// again at once (an open through the driver library moves no modem line).
// With a library that lacks the call nothing is opened.
com_port_answer com_port_at(int index);

}  // namespace windows_ftdi
