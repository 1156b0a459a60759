// Inner parts of the Linux port service (port_service_linux.cpp), shared
// with its tests: the facts it gathers about a port and the judgement it
// makes of them are kept apart, so each can be tested on its own.
//
// What the kernel lets a process see of who holds a tty, and what the
// service does with each:
//  - <proc>/<pid>/fd: every open file of a process, but only of processes
//    this one may trace: its own user's that have not made themselves
//    undumpable (setuid programmes, daemons that dropped privileges), or
//    every process with CAP_SYS_PTRACE (root). Read for each process; one
//    that cannot be read is counted, and while any is, the port is never
//    "available".
//  - <proc>/locks: flock, POSIX and open-file-description locks of every
//    process, readable by everybody, by the node's device and inode. A lock
//    is certain and its holder is named by pid (an OFD lock carries no pid:
//    the port is then busy by an unnamed holder).
//  - <proc>/<pid>/stat: the controlling terminal of every process,
//    readable by everybody (unless /proc hides processes). A session whose
//    terminal is the port holds it open: a getty, a shell on the port.
//  - TIOCEXCL (exclusive mode): only visible through a descriptor of the
//    tty. Getting one means opening the port, which raises DTR and RTS on
//    every open (O_NONBLOCK too) and resets a unit wired to RTS; and root's
//    open ignores exclusive mode anyway. Never used here; the driver's own
//    open takes exclusive mode and a flock, so a second run is refused there.
//  - The tty's open count: no file in sysfs or /proc/tty shows it (the
//    usb-serial table in /proc/tty/driver is root's and has no counts).
//  - hidepid on /proc, and a pid namespace of its own (a container), hide
//    processes from the listing altogether: both are read from
//    <proc>/self/mountinfo and <proc>/self/status, and either makes the
//    answer "unverified" unless this process may see through them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/port_service.h"

// Where the service looks for the process table; "/proc" by default. Tests
// point it into a temp dir. The sysfs and /dev roots are the driver's
// (ftdi_linux_set_roots), the root of /etc and the udev rules that of
// linux_system_files_set_root. A null argument restores the default.
void port_service_linux_set_proc_root(const char* proc_root);

namespace linux_ports {

// What the service asks of the latency timer: the value the programme sets.
constexpr unsigned FLASHING_LATENCY_MS = 2;

// A process that holds a port, as found: the raw texts of the process
// table, made printable only where they are shown.
struct holder {
    enum class how { open, lock, terminal };
    int pid = 0;  // 0: a lock whose owner the kernel does not tell
    how by = how::open;
    std::string name;          // <proc>/<pid>/comm
    std::string user;          // the process's effective user, by name; "" when unknown
    bool same_user = true;     // the process runs as this process's user
    std::string executable;    // target of <proc>/<pid>/exe; "" when not readable
    std::string command_line;  // <proc>/<pid>/cmdline, arguments joined by blanks
};

// What the process table shows about one port.
struct process_view {
    std::vector<holder> holders;     // by pid; other processes than this one
    int unreadable = 0;              // processes whose open files this one may not read
    bool table_unreadable = false;   // the process table itself could not be listed
    bool hidden_by_mount = false;    // /proc hides other users' processes from this one
    bool outside_namespace = false;  // processes beyond this pid namespace are not listed
    bool self_unknown = false;       // neither could be checked
};

// What the service finds about the latency timer, without opening the port.
struct latency_facts {
    std::string path;  // the latency_timer attribute
    bool exists = false;
    int value = -1;         // ms it holds; -1 when unreadable
    bool writable = false;  // this user may write it
    int flag = -1;          // 1: the tty has the low-latency flag (ftdi_sio's
                            // ttys do); 0: it has not; -1: cannot tell
};

// What stat, the user and group databases and access(2) say about a node.
struct node_facts {
    std::string path;
    bool exists = false;
    uint32_t mode = 0;                  // st_mode
    std::string owner_name;             // name of st_uid, or its number
    std::string group_name;             // name of st_gid, or its number
    bool may_open = false;              // access(path, R_OK | W_OK) succeeded
    std::string user_name;              // this process's user
    bool user_listed_in_group = false;  // the group database lists the user...
    bool session_has_group = false;     // ...and this process carries the group
    uint32_t usb_vendor = 0;            // of the adapter, for a udev rule; 0 unknown
    std::string udev_rule;              // the package's rule where installed; "" none
    latency_facts latency;
};

node_facts gather_facts(const std::string& path, uint32_t usb_vendor, const std::string& latency_path);

// The processes other than this one that hold the node `path` open, locked
// or as their terminal, and what could not be seen.
process_view find_holders(const std::string& path);
// The same for several nodes at once, from one walk through the process
// table: the view of paths[k] at k.
std::vector<process_view> find_holders(const std::vector<std::string>& paths);

// The verdict and the operator's advice for a port.
void judge(const node_facts& facts, const process_view& view, port_report& report);

// "crw-rw----" for a st_mode.
std::string mode_text(uint32_t mode);

}  // namespace linux_ports
