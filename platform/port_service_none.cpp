// The port service for a backend that cannot look at its ports: nothing is
// known, nothing is advised.
#include "platform/port_service.h"

std::vector<port_report> port_reports(const port_judged&) { return {}; }

bool port_named(const port_report&, const char*) { return false; }

std::vector<foreign_port> foreign_serial_ports() { return {}; }
