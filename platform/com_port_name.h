// Windows' names of serial ports: COM1, COM2, ... as Device Manager shows
// them, and the device-path form \\.\COM12 that ports from COM10 on need
// elsewhere in Windows. Pure text work: nothing here looks at a port.
#pragma once

#include <string>

// The largest port number a name may carry.
constexpr int COM_PORT_NUMBER_MAX = 65535;

// The number of the port a name gives: "COM3", "com3" or "\\.\COM12" (the
// letters in any case). -1 for a null pointer, an empty text, anything
// else around the name ("COM3:", " COM3"), a number with a leading zero
// ("COM03", which Windows does not take for COM3), 0, or a number above
// COM_PORT_NUMBER_MAX.
int com_port_number_of(const char* name);

// "COM3" for 3; "" for a number outside 1 to COM_PORT_NUMBER_MAX (the
// driver answers -1 for an adapter without a COM port).
std::string com_port_name(long number);
