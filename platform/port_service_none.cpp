// The port service for a backend that cannot look at its ports: nothing is
// known, nothing is advised.
#include "platform/port_service.h"

port_report port_report_at(int) { return port_report{}; }

std::string port_location_at(int) { return ""; }

int port_index_of(const char*) { return -1; }

std::vector<foreign_port> foreign_serial_ports() { return {}; }
