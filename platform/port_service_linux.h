// Inner parts of the Linux port service (port_service_linux.cpp), shared
// with its tests: the facts it gathers about a port and the judgement it
// makes of them are kept apart, so each can be tested on its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/port_service.h"

// Where the service looks for the process table; "/proc" by default. Tests
// point it into a temp dir. The sysfs and /dev roots are the driver's
// (ftdi_linux_set_roots). A null argument restores the default.
void port_service_linux_set_proc_root(const char* proc_root);

namespace linux_ports {

// A process that holds a port open (seen among its file descriptors) or
// holds a lock on it (seen in <proc>/locks).
struct holder {
    int pid = 0;
    std::string name;          // <proc>/<pid>/comm
    std::string executable;    // target of <proc>/<pid>/exe; "" when not readable
    std::string command_line;  // <proc>/<pid>/cmdline, arguments joined by blanks
};

// What stat, the user and group databases and access(2) say about a node.
struct node_facts {
    std::string path;
    bool exists = false;
    uint32_t mode = 0;              // st_mode
    std::string owner_name;         // name of st_uid, or its number
    std::string group_name;         // name of st_gid, or its number
    bool may_open = false;          // access(path, R_OK | W_OK) succeeded
    std::string user_name;          // this process's user
    bool user_listed_in_group = false;  // the group database lists the user...
    bool session_has_group = false;     // ...and this process carries the group
    uint32_t usb_vendor = 0;        // of the adapter, for a udev rule; 0 unknown
};

node_facts gather_facts(const std::string& path, uint32_t usb_vendor);

// The processes other than this one that hold the node `path` open or
// locked. Processes whose descriptors this user may not read are missed,
// unless they lock the node (the lock table is readable by everybody).
std::vector<holder> find_holders(const std::string& path);

// The verdict and the operator's advice for a port.
void judge(const node_facts& facts, const std::vector<holder>& holders, port_report& report);

// "crw-rw----" for a st_mode.
std::string mode_text(uint32_t mode);

}  // namespace linux_ports
