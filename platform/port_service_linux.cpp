// The port service on Linux: the ftdi_sio ports as the driver backend lists
// them (same scan, same order), the device node's owner, group and mode,
// the latency timer, and the processes that hold the port, found in /proc
// (see port_service_linux.h for what each source can and cannot show).
// Nothing here opens a port.
#include <dirent.h>
#include <limits.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/driver_linux_internal.h"
#include "platform/port_service_linux.h"
#include "platform/system_files_linux.h"
#include "status/printable_text.h"

namespace {

using linux_ports::holder;

// Guards g_proc_root, which port_service_linux_set_proc_root can replace while another thread
// looks at the ports. Code in this file reaches the root through proc_root, not directly.
std::mutex g_proc_mutex;
std::string g_proc_root = "/proc";

// Returns a copy made under the lock, so a caller goes on with one consistent path even when the
// root is replaced meanwhile. find_holders takes it once for this reason: its mount check, process
// scan and lock list all come from the same root.
std::string proc_root() {
    std::lock_guard<std::mutex> lock(g_proc_mutex);
    return g_proc_root;
}

// How long texts of another process may be when shown.
constexpr size_t SHOWN_TEXT = 60;

// A small file whole; false when it cannot be opened (errno tells why).
bool read_small_file(const std::string& path, std::string& text, size_t limit = 65536) {
    // The "e" opens the file close-on-exec. On failure the function returns straight after fopen,
    // so errno still holds the reason; find_holders reads it to tell a refused process from one
    // that has ended.
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    text.clear();
    char buffer[4096];
    size_t n;
    while (text.size() < limit && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    // The loop reads whole chunks of 4096 bytes and can overshoot: with a limit of 5000 it stops
    // at up to 8192, and the cut brings the text back to 5000. A longer file is therefore
    // shortened silently and still counts as read.
    if (text.size() > limit) text.resize(limit);
    return true;
}

// The first line of a small file, without its line end; "" when unreadable.
std::string first_line(const std::string& path) {
    std::string text;
    if (!read_small_file(path, text, 4096)) return "";
    // Without a line end, find gives npos and substr returns the whole text, so a last line that
    // is not terminated is kept.
    return text.substr(0, text.find('\n'));
}

// Where a symbolic link points, "" when it cannot be read. readlink adds no terminating zero, so
// the string is built from the returned length; a target longer than the buffer comes back cut.
std::string link_target(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    return std::string(buffer, static_cast<size_t>(n));
}

// The arguments of a process, joined by blanks (the first 4 KiB of them).
std::string command_line(const std::string& path) {
    std::string text;
    if (!read_small_file(path, text, 4096)) return "";
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // The kernel separates and ends the arguments with NUL bytes. The trailing ones are gone by
    // now, so "minicom\0-D\0/dev/ttyUSB0\0" becomes "minicom -D /dev/ttyUSB0" without a blank at
    // the end.
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// Takes a name only if all of it is a decimal number from 0 to INT_MAX: "2329" passes; "", "-1",
// "12a", "self" and ".." fail. This picks the process directories out of /proc and the descriptors
// out of fd, and turns the "-1" of a lock list away. `value` is untouched on failure.
bool numeric(const char* name, int& value) {
    const char* end = name + std::strlen(name);
    unsigned long v = 0;  // unsigned: no sign is taken
    const auto [stop, error] = std::from_chars(name, end, v);
    if (error != std::errc() || stop != end || v > static_cast<unsigned long>(INT_MAX)) return false;
    value = static_cast<int>(v);
    return true;
}

// What <proc>/<pid>/stat tells of a process: its state, its controlling
// terminal (encoded as the kernel encodes device numbers there) and its
// flags. The name in parentheses may hold anything, blanks and ')' too:
// the fields are counted from the last ')'.
struct process_stat {
    // These defaults stand when stat could not be read or parsed: no state that means dead, no
    // terminal and no flags, so the process is neither skipped nor matched by its terminal and its
    // descriptors are still searched.
    char state = '?';
    unsigned long long tty = 0;
    unsigned long long flags = 0;
};

// The kernel's PF_KTHREAD bit as it appears in the flags field of stat. The headers for user
// programmes do not offer it, so it is spelt out here.
constexpr unsigned long long PF_KTHREAD_FLAG = 0x00200000;

// Reads the seven fields after the name in their fixed order; ppid, pgrp, session and tpgid are
// read only to get past them. From "2329 (a) b) S 1 ..." the last ')' leaves "S 1 ...", so the
// state is 'S'. `out` is written only when all fields were read, so a false return leaves its
// defaults.
bool parse_stat(const std::string& text, process_stat& out) {
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    unsigned long long flags = 0;
    if (!(fields >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags) || state.empty()) return false;
    out.state = state[0];
    out.tty = static_cast<unsigned long long>(tty);
    out.flags = flags;
    return true;
}

// A device number as <proc>/<pid>/stat shows a controlling terminal.
unsigned long long stat_encoded(dev_t device) {
    // The low eight bits of the minor stay at the bottom, the major starts at bit 8, and the rest
    // of the minor moves up to bit 20. Major 188, minor 0 gives 0xBC00; minor 300 (0x12C) gives
    // 0x10BC2C. The result is compared with process_stat::tty, so both must use this layout and
    // not the one of dev_t.
    const unsigned long long ma = major(device), mi = minor(device);
    return (mi & 0xFFu) | (ma << 8) | ((mi & ~0xFFull) << 12);
}

// The effective user of a process, from the "Uid:" line of its status.
bool process_user(const std::string& status_path, uid_t& uid) {
    std::string text;
    if (!read_small_file(status_path, text)) return false;
    // The leading line end ties the match to the start of a line. The line lists the real user
    // first and the effective one second: "Uid: 1000 0 ..." yields 0.
    const size_t at = text.find("\nUid:");
    if (at == std::string::npos) return false;
    std::istringstream fields(text.substr(at + 5, text.find('\n', at + 1) - at - 5));
    unsigned long real = 0, effective = 0;
    if (!(fields >> real >> effective)) return false;
    uid = static_cast<uid_t>(effective);
    return true;
}

// Collects what can be shown about a process, each item from its own file under /proc. An item
// that may not be read, or a process that ends meanwhile, leaves that text empty, and the advice
// then omits it. A pid of 0 or below stands for a holder that cannot be named, so nothing is
// looked up.
holder describe_process(const std::string& proc, int pid, holder::how by) {
    holder h;
    h.pid = pid;
    h.by = by;
    if (pid <= 0) return h;
    const std::string dir = proc + "/" + std::to_string(pid);
    h.name = first_line(dir + "/comm");
    h.executable = link_target(dir + "/exe");
    h.command_line = command_line(dir + "/cmdline");
    uid_t uid = 0;
    if (process_user(dir + "/status", uid)) {
        h.user = linux_system::user_name(uid);
        h.same_user = uid == geteuid();
    }
    return h;
}

// Is the file `st` (what an open descriptor leads to) the node `node`?
bool same_file(const struct stat& st, const struct stat& node) {
    // A character device is compared by its device number, since several nodes with different
    // inodes can lead to the same port. Anything else is the same file only when both file system
    // and inode agree.
    if (S_ISCHR(node.st_mode)) return S_ISCHR(st.st_mode) && st.st_rdev == node.st_rdev;
    return st.st_dev == node.st_dev && st.st_ino == node.st_ino;
}

// The outcome of looking through one process's descriptors. `unreadable` must stay apart from
// `gone`: the first leaves doubt and keeps a port from being reported as available, the second
// does not, because an ended process holds nothing.
enum class fd_scan { read, unreadable, gone };

// Which of `nodes` the process `pid` holds open: `held[k]` is set for node
// k when one of its descriptors leads there.
fd_scan scan_descriptors(const std::string& proc, int pid, const std::vector<struct stat>& nodes,
                         std::vector<bool>& held) {
    held.assign(nodes.size(), false);
    const std::string fd_dir = proc + "/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fd_dir.c_str());
    // errno is read directly after the failed opendir. ENOENT and ESRCH mean that the process
    // ended between the listing and this look; any other error means its files are out of sight.
    if (dir == nullptr) return errno == ENOENT || errno == ESRCH ? fd_scan::gone : fd_scan::unreadable;
    size_t found = 0;
    // Stops as soon as every node has been found in this process, since further descriptors could
    // add nothing.
    while (found < nodes.size()) {
        const dirent* e = readdir(dir);
        if (e == nullptr) break;
        int fd = 0;
        struct stat st {};
        // "." and ".." fail the numeric test. stat follows the descriptor's link to the open file
        // itself, so nothing is opened; a descriptor closed in the meantime is passed over.
        if (!numeric(e->d_name, fd) || stat((fd_dir + "/" + e->d_name).c_str(), &st) != 0) continue;
        for (size_t k = 0; k < nodes.size(); ++k) {
            if (!held[k] && same_file(st, nodes[k])) {
                held[k] = true;
                ++found;
            }
        }
    }
    closedir(dir);
    return fd_scan::read;
}

// Pids that hold a lock on each of `nodes`, from <proc>/locks:
//   "1: FLOCK  ADVISORY  WRITE 2329 00:19:2054 0 EOF"
// (major and minor of the file system in hex, the inode in decimal); the
// waiters, "1: -> FLOCK ...", hold nothing yet. An OFD lock shows pid -1
// and a lock of a process beyond this pid namespace pid 0: both count as
// pid 0, a holder that cannot be named.
std::vector<std::vector<int>> lockers(const std::string& proc, const std::vector<struct stat>& nodes) {
    std::vector<std::vector<int>> pids(nodes.size());
    std::string text;
    // An unreadable lock list yields an empty list per node, so the caller can still index the
    // result by node.
    if (!read_small_file(proc + "/locks", text, 1 << 20)) return pids;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, type, kind, access, pid_text, where;
        if (!(fields >> number >> type)) continue;
        if (type == "->") continue;
        if (!(fields >> kind >> access >> pid_text >> where)) continue;
        unsigned major_id = 0, minor_id = 0;
        unsigned long long inode = 0;
        // From "00:19:2054" this reads major 0, minor 0x19 (25) and inode 2054. They name the file
        // system and inode of the locked file, which is why they are compared with st_dev and
        // st_ino below and not with the device number st_rdev of a port.
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_id, &minor_id, &inode) != 3) continue;
        int pid = 0;
        if (!numeric(pid_text.c_str(), pid)) pid = 0;  // "-1"
        for (size_t k = 0; k < nodes.size(); ++k) {
            const struct stat& node = nodes[k];
            if (major_id == major(node.st_dev) && minor_id == minor(node.st_dev) && inode == node.st_ino) {
                // A process with several locks on one node is listed several times; `add` in
                // find_holders drops the repeats of a named pid.
                pids[k].push_back(pid);
            }
        }
    }
    return pids;
}

// Whether this process has CAP_SYS_PTRACE in its effective set. Version 3 of the interface returns
// the capabilities in two 32-bit words, hence the array and the split into word and bit:
// capability 19 is bit 19 of word 0. The header's pid of 0 asks about the caller. A failed call
// counts as not having it, the cautious answer for `hiding`.
bool has_sys_ptrace() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_SYS_PTRACE / 32].effective & (1u << (CAP_SYS_PTRACE % 32))) != 0;
}

// Whether this process runs with the group now, as its effective or a supplementary group. The
// effective group is tested on its own because getgroups need not list it. This differs from
// membership in the user database, which a running session does not pick up; permission_advice
// relies on that difference.
bool carries_group(gid_t gid) {
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<size_t>(i)] == gid) return true;
    }
    // Reached too when the second getgroups fails: it returns -1 and the loop does not run.
    return false;
}

// Whether the process table at `proc` hides processes from this one:
// hidepid on its mount (which root, CAP_SYS_PTRACE and the mount's gid=
// group see through), or a pid namespace below the first (a container, whose
// /proc lists only its own processes). view.self_unknown when that cannot
// be read.
void hiding(const std::string& proc, linux_ports::process_view& view) {
    std::string mounts;
    if (!read_small_file(proc + "/self/mountinfo", mounts, 1 << 20)) {
        view.self_unknown = true;
        return;
    }
    // "21 27 0:20 / /proc rw,relatime - proc proc rw,hidepid=invisible,gid=27"
    bool found = false;
    std::istringstream lines(mounts);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point, field;
        if (!(fields >> id >> parent >> device >> root >> mount_point)) continue;
        // The number of optional fields before the "-" varies from line to line, so they are
        // skipped up to the separator; the type, the source and the options follow it.
        while (fields >> field && field != "-") {
        }
        std::string type, source, options;
        // Only a proc mount exactly at `proc` counts. If none matches, `found` stays false and the
        // answer becomes self_unknown instead of "nothing hidden".
        if (!(fields >> type >> source >> options) || type != "proc" || mount_point != proc) continue;
        found = true;
        bool hides = false;
        // -1 means that the mount names no exempt group; 0 would be a real group.
        long exempt_gid = -1;
        std::istringstream list(options);
        std::string option;
        while (std::getline(list, option, ',')) {
            if (option.rfind("hidepid=", 0) == 0) {
                const std::string value = option.substr(8);
                // Any value but "0" and "off" counts as hiding, so a mode this code does not know
                // leads to doubt and not to a false "available".
                hides = value != "0" && value != "off";
            } else if (option.rfind("gid=", 0) == 0) {
                int gid = 0;
                if (numeric(option.c_str() + 4, gid)) exempt_gid = gid;
            }
        }
        // Assigned and not accumulated: with several proc mounts on the same point, the last one
        // listed decides.
        view.hidden_by_mount =
            hides && !has_sys_ptrace() && !(exempt_gid >= 0 && carries_group(static_cast<gid_t>(exempt_gid)));
    }
    std::string status;
    if (!found || !read_small_file(proc + "/self/status", status)) {
        view.self_unknown = true;
        return;
    }
    // "NSpid:\t4321\t12": one number per pid namespace from the first down.
    const size_t at = status.find("\nNSpid:");
    if (at == std::string::npos) return;  // a kernel without pid namespaces
    std::istringstream numbers(status.substr(at + 7, status.find('\n', at + 1) - at - 7));
    int pid = 0, levels = 0;
    while (numbers >> pid) ++levels;
    view.outside_namespace = levels > 1;
}

// The latency timer's attribute as ftdi_sio shows it: a decimal number of ms.
int read_latency(const std::string& path) {
    const std::string text = first_line(path);
    // An empty text, more than three characters or anything but digits gives -1, which the advice
    // shows as "unreadable": "16" gives 16, "1000" gives -1.
    if (text.empty() || text.size() > 3) return -1;
    int value = 0;
    return numeric(text.c_str(), value) ? value : -1;
}

// Whether the tty `node` has the low-latency flag: ftdi_sio's ttys are the
// usb-serial driver's, which <proc>/tty/drivers names "usbserial" with its
// major number; a pseudo-terminal or another tty driver has no such flag.
int low_latency_flag(const struct stat& node) {
    std::string text;
    // -1 means that the list could not be read. latency_settable passes that on as "cannot tell",
    // unless the attribute alone already settles the matter, and judge then reports the port as
    // unverified and not as unusable.
    if (!read_small_file(proc_root() + "/tty/drivers", text)) return -1;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, prefix;
        unsigned major_id = 0;
        // The major number must agree as well as the name. From "usbserial /dev/ttyUSB 188 0-511
        // serial" the first three fields are read, and 188 is compared with the major of the node.
        if ((fields >> name >> prefix >> major_id) && name == "usbserial" && major_id == major(node.st_rdev)) {
            return 1;
        }
    }
    return 0;
}

// Four lower-case hex digits, as udev rules and sysfs write USB ids: 0x403 gives "0403". The mask
// keeps the text within four digits and so within the buffer.
std::string hex4(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value & 0xFFFF));
    return text;
}

// A vendor of 0 is written as 0403, so that the rule line an operator copies does not end up with
// 0000, which would match no adapter here.
std::string vendor_match(uint32_t vendor) { return "ATTRS{idVendor}==\"" + hex4(vendor != 0 ? vendor : 0x0403) + "\""; }

// The trigger command has to stay last: latency_advice appends " --action=change" to this text,
// and the option belongs to udevadm trigger.
const char RELOAD[] = "sudo udevadm control --reload && sudo udevadm trigger";

// Name, user, path and arguments come from another process and may contain control characters, so
// the texts go through printable_text before they reach a terminal. Empty ones are left out along
// with their labels.
std::string where_to_find(const holder& h) {
    std::string text = "pid " + std::to_string(h.pid);
    if (!h.user.empty()) text += ", user " + printable_text(h.user, SHOWN_TEXT);
    if (!h.executable.empty()) text += ", " + printable_text(h.executable, SHOWN_TEXT);
    if (!h.command_line.empty()) text += ", started as: " + printable_text(h.command_line, SHOWN_TEXT);
    return text;
}

// Adds the lines for one holder, from the special cases to the general one: a holder without a
// name, two services known to claim serial ports by themselves, a login prompt, and otherwise a
// plain programme to close. The services come before the general case because ending them with
// kill would not keep them from taking the port again.
void holder_advice(const linux_ports::node_facts& facts, const holder& h, std::vector<std::string>& advice) {
    const std::string& path = facts.path;
    if (h.pid <= 0) {
        advice.push_back(path +
                         " is locked by a programme the system does not name"
                         " (a lock of an open file, or of a process in another container).");
        advice.push_back("  Close the programme that uses the port.");
        return;
    }
    // A process whose name could not be read is shown as "pid N". The comparisons below use the
    // raw h.name, so this substitute cannot match one of them.
    const std::string name = printable_text(h.name.empty() ? "pid " + std::to_string(h.pid) : h.name, SHOWN_TEXT);
    if (h.name == "ModemManager") {
        advice.push_back(path + " is held by ModemManager (" + where_to_find(h) +
                         "), which probes new serial ports for modems.");
        if (!facts.udev_rule.empty()) {
            advice.push_back("  The udev rule " + facts.udev_rule +
                             " tells it to leave these adapters alone once applied: " + RELOAD +
                             ", then plug the adapter in again;");
        } else {
            advice.push_back("  Tell it to leave these adapters alone with a udev rule in " +
                             std::string(linux_system::UDEV_RULE_ETC) + ":");
            advice.push_back("    " + vendor_match(facts.usb_vendor) + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
            advice.push_back(std::string("  then: ") + RELOAD + ";");
        }
        advice.push_back("  or stop it: sudo systemctl stop ModemManager");
        return;
    }
    // rfind from position 0 tests for a beginning, so helpers whose names start with "brltty" are
    // covered too.
    if (h.name.rfind("brltty", 0) == 0) {
        advice.push_back(path + " is held by " + name + " (" + where_to_find(h) +
                         "), the braille display daemon, which claims some USB-serial adapters.");
        advice.push_back(
            "  If no braille display is used here, remove it (sudo apt remove brltty) or disable it:"
            " sudo systemctl mask brltty.service brltty-udev.service");
        return;
    }
    advice.push_back(path + " is in use by " + name + " (" + where_to_find(h) + ").");
    // Only a getty whose controlling terminal is this port runs its login prompt there.
    // find_holders looks at the terminal before the descriptors, so such a process arrives here
    // marked `terminal` even though it has the port open as well.
    if (h.by == holder::how::terminal && h.name.find("getty") != std::string::npos) {
        const std::string tty = path.substr(path.find_last_of('/') + 1);
        advice.push_back("  It runs a login prompt on the port; stop it with: sudo systemctl stop serial-getty@" +
                         printable_text(tty, SHOWN_TEXT) + ".service");
        return;
    }
    // Another user's process can be ended only with root's rights, hence the sudo in front unless
    // it belongs to this user.
    advice.push_back(std::string("  Close that programme, or end it with: ") + (h.same_user ? "" : "sudo ") + "kill " +
                     std::to_string(h.pid));
}

// Picks the remedy that would really open the port: a new login when the membership exists but the
// session lacks it, then the installed udev rule, then joining the group or writing a rule. Every
// branch but the last returns, so the operator does not get remedies that contradict each other.
void permission_advice(const linux_ports::node_facts& facts, std::vector<std::string>& advice) {
    const std::string& path = facts.path;
    advice.push_back("no permission to open " + path + " (owner " + facts.owner_name + ", group " + facts.group_name +
                     ", " + linux_ports::mode_text(facts.mode) + ").");
    // Membership helps only when the group may read and write the port,
    // and making a user a member of root is no advice at all.
    const bool group_helps = (facts.mode & 060) == 060 && facts.group_name != "root";
    if (group_helps && facts.user_listed_in_group && !facts.session_has_group) {
        advice.push_back("  User " + facts.user_name + " is in group " + facts.group_name +
                         " already, but this session began before that: log out and in again"
                         " (or start a shell with: newgrp " +
                         facts.group_name + ").");
        return;
    }
    const std::string usermod = "sudo usermod -aG " + facts.group_name + " " + facts.user_name;
    if (!facts.udev_rule.empty()) {
        advice.push_back("  The udev rule " + facts.udev_rule +
                         " gives the adapters to group dialout and to the user at the machine's own seat.");
        // With the node already in group dialout and open to it, the rule has done its part and
        // only the membership is lacking. Any other owner or mode shows that the rule has not
        // reached this node yet.
        if (facts.group_name == "dialout" && group_helps) {
            advice.push_back("  Add user " + facts.user_name + " to group dialout and log in again: " + usermod);
        } else {
            advice.push_back("  It has not been applied to this port: plug the adapter in again, or: " +
                             std::string(RELOAD));
        }
        return;
    }
    if (group_helps) {
        advice.push_back("  Add user " + facts.user_name + " to group " + facts.group_name +
                         " and log in again: " + usermod);
        advice.push_back(
            "  or give the adapters to group dialout and to the user at the machine's own seat with a"
            " udev rule in " +
            std::string(linux_system::UDEV_RULE_ETC) + ":");
    } else {
        advice.push_back(
            "  Give the adapters to group dialout and to the user at the machine's own seat with a"
            " udev rule in " +
            std::string(linux_system::UDEV_RULE_ETC) + ":");
    }
    advice.push_back("    SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB[0-9]*\", " + vendor_match(facts.usb_vendor) +
                     ", GROUP=\"dialout\", MODE=\"0660\", TAG+=\"uaccess\"");
    advice.push_back(std::string("  then: ") + RELOAD);
}

// Whether a flashing run can set the latency timer: the attribute holds the
// value already, or this user may write it, or the tty has the low-latency
// flag. 1 yes, 0 no, -1 cannot tell.
int latency_settable(const linux_ports::latency_facts& l) {
    // The value is tested first: a timer that already holds the flashing value needs neither write
    // permission nor the flag. An unreadable attribute has the value -1 and does not match.
    if (l.value == static_cast<int>(linux_ports::FLASHING_LATENCY_MS) || l.writable || l.flag == 1) return 1;
    return l.flag == 0 ? 0 : -1;
}

// Called by judge only when latency_settable says 0, so the texts may state that the attribute is
// not writable and the flag is absent. Without an attribute no rule could set it, so that branch
// names no remedy.
void latency_advice(const linux_ports::node_facts& facts, std::vector<std::string>& advice) {
    const linux_ports::latency_facts& l = facts.latency;
    if (!l.exists) {
        advice.push_back("the latency timer of " + facts.path +
                         " cannot be set: the port has neither a latency_timer attribute nor the low-latency"
                         " flag; a flashing run needs one of them.");
        return;
    }
    struct stat st {};
    // The mode is read afresh for display only; "?" stands in when the attribute has vanished
    // since the facts were gathered.
    const std::string mode = stat(l.path.c_str(), &st) == 0 ? linux_ports::mode_text(st.st_mode) : "?";
    advice.push_back("the latency timer of " + facts.path + " cannot be set: " + l.path + " (" + mode + ", " +
                     (l.value >= 0 ? std::to_string(l.value) + " ms" : std::string("unreadable")) +
                     ") may not be written by this user, and the port has no low-latency flag.");
    const unsigned ms = linux_ports::FLASHING_LATENCY_MS;
    if (!facts.udev_rule.empty()) {
        advice.push_back("  The udev rule " + facts.udev_rule + " sets it to " + std::to_string(ms) +
                         " ms when the adapter is plugged in: plug it in again, or: " + RELOAD + " --action=change");
        return;
    }
    advice.push_back("  A udev rule in " + std::string(linux_system::UDEV_RULE_ETC) + " sets it to " +
                     std::to_string(ms) + " ms when the adapter is plugged in:");
    advice.push_back("    SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"" +
                     std::to_string(ms) + "\"");
    advice.push_back(std::string("  then: ") + RELOAD + " --action=change");
}

// The short form for a listing, such as "minicom, pid 1234"; the full description goes into the
// advice.
std::string holder_note(const holder& h) {
    if (h.pid <= 0) return "locked, holder not named";
    return printable_text(h.name.empty() ? "?" : h.name, SHOWN_TEXT) + ", pid " + std::to_string(h.pid);
}

}  // namespace

// A null pointer restores "/proc". The new root applies to later looks; a search already under way
// keeps the copy it took.
void port_service_linux_set_proc_root(const char* root) {
    std::lock_guard<std::mutex> lock(g_proc_mutex);
    g_proc_root = root != nullptr ? root : "/proc";
}

namespace linux_ports {

std::string mode_text(uint32_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : S_ISREG(mode) ? "-" : "?";
    const char letters[] = "rwx";
    // Runs from bit 8 (owner read) down to bit 0 (others execute); (8 - bit) % 3 repeats r, w, x
    // for each of the three groups. A character device with mode 0660 gives "crw-rw----". The
    // set-id and sticky bits are not shown.
    for (int bit = 8; bit >= 0; --bit) text += (mode & (1u << bit)) ? letters[(8 - bit) % 3] : '-';
    return text;
}

node_facts gather_facts(const std::string& path, uint32_t usb_vendor, const std::string& latency_path) {
    node_facts facts;
    facts.path = path;
    facts.usb_vendor = usb_vendor;
    facts.user_name = linux_system::user_name(geteuid());
    facts.udev_rule = linux_system::installed_udev_rule();
    struct stat st {};
    // A missing node ends the gathering here. Path, vendor, user and rule are already filled in,
    // and judge looks at `exists` before it uses any of the other facts.
    if (stat(path.c_str(), &st) != 0) return facts;
    facts.exists = true;
    facts.mode = st.st_mode;
    facts.owner_name = linux_system::user_name(st.st_uid);
    facts.group_name = linux_system::group_name(st.st_gid);
    // access asks the kernel without opening the port, so no modem line moves. It also respects
    // access control lists, which a udev "uaccess" tag grants and the mode bits alone do not show.
    facts.may_open = access(path.c_str(), R_OK | W_OK) == 0;
    // The user database and the running session are asked separately: listed but not carried means
    // that a new login is all that is lacking.
    facts.user_listed_in_group = linux_system::user_in_group(geteuid(), st.st_gid);
    facts.session_has_group = carries_group(st.st_gid);

    latency_facts& l = facts.latency;
    l.path = latency_path;
    l.exists = !latency_path.empty() && access(latency_path.c_str(), F_OK) == 0;
    if (l.exists) {
        l.value = read_latency(latency_path);
        l.writable = access(latency_path.c_str(), W_OK) == 0;
    }
    // The device number of anything but a character device says nothing about a tty driver, so
    // such a node gets 0, no flag, without a look at the driver list.
    l.flag = S_ISCHR(st.st_mode) ? low_latency_flag(st) : 0;
    return facts;
}

// Searches for all ports in one pass over the process table, so the cost of reading /proc does not
// grow with each adapter. Each process is tested by its controlling terminal, then by its
// descriptors; the lock list follows and can name holders whose descriptors were out of sight. The
// result has one view per path, in the same order, and what could not be seen is recorded there
// for judge to weigh.
std::vector<process_view> find_holders(const std::vector<std::string>& paths) {
    std::vector<process_view> views(paths.size());
    // The nodes that exist, each with its view and its number as a
    // controlling terminal (0: none).
    std::vector<struct stat> nodes;
    // Maps a node back to its path, since missing paths have no node: with the first of two paths
    // missing, nodes[0] belongs to views[1] and view_of[0] is 1. The missing path keeps an empty
    // view.
    std::vector<size_t> view_of;
    std::vector<unsigned long long> terminals;
    for (size_t k = 0; k < paths.size(); ++k) {
        struct stat node {};
        if (stat(paths[k].c_str(), &node) != 0) continue;
        nodes.push_back(node);
        view_of.push_back(k);
        terminals.push_back(S_ISCHR(node.st_mode) ? stat_encoded(node.st_rdev) : 0);
    }
    if (nodes.empty()) return views;
    const std::string proc = proc_root();
    const int self = static_cast<int>(getpid());

    process_view seen;
    hiding(proc, seen);
    // What the system hides is the same for every port, so it is found once and copied. The copy
    // has to come before the scan, as it would overwrite holders and counts already entered.
    for (size_t n = 0; n < nodes.size(); ++n) views[view_of[n]] = seen;
    // A named process is entered once per port, with the way it was found first: terminal, then
    // open file, then lock. Holders with pid 0 are not merged, since nothing shows whether two of
    // them are the same.
    const auto add = [&](size_t n, int pid, holder::how by) {
        process_view& view = views[view_of[n]];
        for (const holder& h : view.holders) {
            if (h.pid == pid && pid > 0) return;
        }
        view.holders.push_back(describe_process(proc, pid, by));
    };
    // Counts one process as unreadable for every node it has not been tied to. A node whose holder
    // is already known through the terminal gains no doubt from it.
    const auto count_unreadable = [&](const std::vector<bool>& settled) {
        for (size_t n = 0; n < nodes.size(); ++n) {
            if (!settled[n]) ++views[view_of[n]].unreadable;
        }
    };
    DIR* dir = opendir(proc.c_str());
    if (dir == nullptr) {
        // The lock list is still searched below, so a holder may be found even without the process
        // table.
        for (size_t n = 0; n < nodes.size(); ++n) views[view_of[n]].table_unreadable = true;
    } else {
        std::vector<bool> settled;  // per node: this process's terminal is the node
        std::vector<bool> held;
        while (const dirent* e = readdir(dir)) {
            int pid = 0;
            // This process is left out here and among the locks, so a port it has open itself does
            // not appear busy.
            if (!numeric(e->d_name, pid) || pid == self) continue;
            settled.assign(nodes.size(), false);
            const std::string stat_path = proc + "/" + e->d_name + "/stat";
            std::string text;
            process_stat ps;
            // A stat file that cannot be parsed, or one missing because the process has just
            // ended, does not end the look: the descriptor scan follows and reports an ended
            // process as `gone`.
            if (read_small_file(stat_path, text, 4096)) {
                if (parse_stat(text, ps)) {
                    // Kernel threads and the dead hold no files.
                    if ((ps.flags & PF_KTHREAD_FLAG) != 0 || ps.state == 'Z' || ps.state == 'X') continue;
                    for (size_t n = 0; n < nodes.size(); ++n) {
                        if (terminals[n] != 0 && ps.tty == terminals[n]) {
                            add(n, pid, holder::how::terminal);
                            settled[n] = true;
                        }
                    }
                }
            } else if (errno == EACCES || errno == EPERM) {
                count_unreadable(settled);  // /proc mounted with hidepid=1
                continue;
            }
            // Nothing is left to learn when the terminal matched every node, so the costlier
            // descriptor scan is skipped.
            if (std::find(settled.begin(), settled.end(), false) == settled.end()) continue;
            switch (scan_descriptors(proc, pid, nodes, held)) {
                case fd_scan::read:
                    for (size_t n = 0; n < nodes.size(); ++n) {
                        if (!settled[n] && held[n]) add(n, pid, holder::how::open);
                    }
                    break;
                case fd_scan::unreadable: count_unreadable(settled); break;
                case fd_scan::gone: break;
            }
        }
        closedir(dir);
    }
    const std::vector<std::vector<int>> locks = lockers(proc, nodes);
    for (size_t n = 0; n < nodes.size(); ++n) {
        for (int pid : locks[n]) {
            if (pid != self) add(n, pid, holder::how::lock);
        }
        std::vector<holder>& holders = views[view_of[n]].holders;
        // The order of /proc and of the lock list is not fixed, so sorting gives a stable listing.
        // Pid 0 comes first, and the first holder is the one judge shows in the access note.
        std::sort(holders.begin(), holders.end(), [](const holder& a, const holder& b) { return a.pid < b.pid; });
    }
    return views;
}

// There is one view per path, also for a path that does not exist, so front() has an element here.
process_view find_holders(const std::string& path) { return find_holders(std::vector<std::string>{path}).front(); }

// Turns facts and holders into one verdict, and the first test that applies wins: missing, no
// permission, busy, unusable, unverified, available. The order matters, since later tests rely on
// earlier ones; "available" is left only when nothing is wrong and nothing is in doubt. Access,
// note, holders and advice are written afresh, while path, chip and location stay as the caller
// set them.
void judge(const node_facts& facts, const process_view& view, port_report& report) {
    report.advice.clear();
    report.access_note.clear();
    report.holders.clear();
    const std::string& path = facts.path;
    // Copied before the first return, so that every verdict carries the holders found.
    for (const holder& h : view.holders) {
        report.holders.push_back({h.pid, printable_text(h.name, SHOWN_TEXT), printable_text(h.user, SHOWN_TEXT)});
    }
    if (!facts.exists) {
        report.access = port_access::missing;
        report.access_note = "no device node";
        report.advice.push_back(path +
                                " is listed by the kernel but its device node is missing;"
                                " udev may still be creating it.");
        report.advice.push_back("  Wait a moment and try again; ls -l " + path + " shows when it is there.");
        return;
    }
    if (!facts.may_open) {
        report.access = port_access::no_permission;
        report.access_note = "group " + facts.group_name;
        permission_advice(facts, report.advice);
        // Permission is the verdict even when the port is also held, but the operator learns of
        // the holders too and need not run into them after gaining access.
        for (const holder& h : view.holders) holder_advice(facts, h, report.advice);
        return;
    }
    if (!view.holders.empty()) {
        report.access = port_access::busy;
        report.access_note = holder_note(view.holders.front());
        for (const holder& h : view.holders) holder_advice(facts, h, report.advice);
        return;
    }
    const int latency = latency_settable(facts.latency);
    // Only a definite 0 makes the port unusable. A -1 goes on and is added to the doubts below.
    if (latency == 0) {
        report.access = port_access::unusable;
        report.access_note = "latency timer cannot be set";
        latency_advice(facts, report.advice);
        return;
    }

    // Nobody was seen holding it: that is "available" only if nothing that
    // could hold it was out of sight.
    std::vector<std::string> notes;
    // The doubts are collected and not returned one by one, as several can hold at once. Each adds
    // a short note and a full line of advice, and a single one is enough for "unverified".
    const std::string cannot_tell = "whether another programme has " + path + " open cannot be told: ";
    if (view.table_unreadable) {
        notes.push_back("process table not readable");
        report.advice.push_back(cannot_tell + "the process table is not readable.");
    }
    if (view.self_unknown) {
        notes.push_back("cannot tell whether /proc hides processes");
        report.advice.push_back(cannot_tell + "it is not known whether /proc hides processes from this user.");
    }
    if (view.hidden_by_mount) {
        notes.push_back("/proc hides other users' processes");
        report.advice.push_back(cannot_tell + "/proc is mounted with hidepid, which hides other users' processes.");
    }
    if (view.outside_namespace) {
        notes.push_back("processes outside this container hidden");
        report.advice.push_back(cannot_tell + "processes outside this container (pid namespace) are not seen.");
    }
    if (view.unreadable > 0) {
        notes.push_back(std::to_string(view.unreadable) + (view.unreadable == 1 ? " process" : " processes") +
                        " not readable");
        report.advice.push_back(cannot_tell + "this user may not see the open files of " +
                                std::to_string(view.unreadable) +
                                " processes (other users' or protected ones); root may.");
    }
    if (latency < 0) {
        notes.push_back("latency timer not checked");
        report.advice.push_back("whether the latency timer of " + path +
                                " can be set cannot be told: the kernel's list of tty drivers is not readable.");
    }
    if (!notes.empty()) {
        report.access = port_access::unverified;
        for (const std::string& note : notes) {
            // Two doubts read "process table not readable; latency timer not checked".
            report.access_note += (report.access_note.empty() ? "" : "; ") + note;
        }
        return;
    }
    report.access = port_access::available;
}

}  // namespace linux_ports

std::vector<port_report> port_reports(const port_judged& judged) {
    std::vector<port_report> reports;
    std::vector<linux_ftdi::port_info> ports;
    // A failed scan gives no reports at all, which callers must take as "cannot tell" and not as
    // "no adapters".
    if (!linux_ftdi::scan_ports(ports)) return reports;
    std::vector<linux_ports::node_facts> facts(ports.size());
    std::vector<size_t> searched;  // the judged ports whose node is there
    std::vector<std::string> nodes;
    for (size_t i = 0; i < ports.size(); ++i) {
        const linux_ftdi::port_info& port = ports[i];
        port_report report;
        report.path = port.dev_path;
        report.chip = ftdi_chip_name(port.type);
        report.location = port.location;
        // The index and the partly filled report are all that `judged` gets, so path, chip and
        // location must be set before this call. It must hold a function: calling an empty
        // std::function throws.
        if (judged(static_cast<int>(i), report)) {
            // The upper half of the id is the USB vendor, the lower half the product.
            facts[i] = linux_ports::gather_facts(port.dev_path, port.id >> 16, port.latency_path);
            if (facts[i].exists) {
                searched.push_back(i);
                nodes.push_back(port.dev_path);
            } else {
                linux_ports::judge(facts[i], linux_ports::process_view{}, report);
            }
        }
        reports.push_back(report);
    }
    // One search of the process table for every judged port.
    const std::vector<linux_ports::process_view> views = linux_ports::find_holders(nodes);
    // views[k] belongs to nodes[k], which was added together with searched[k]; that index leads
    // back to the port's facts and report. When no port was picked, find_holders returns an empty
    // list and this loop does nothing.
    for (size_t k = 0; k < searched.size(); ++k) linux_ports::judge(facts[searched[k]], views[k], reports[searched[k]]);
    return reports;
}

bool port_named(const port_report& report, const char* path) {
    if (path == nullptr || *path == '\0' || report.path.empty()) return false;
    // The same name; else the same device, so that a link such as
    // /dev/serial/by-id/... names its port.
    if (report.path == path) return true;
    struct stat wanted {};
    struct stat st {};
    // Both must be character devices, because st_rdev means something only for device files: two
    // ordinary files could both show 0 there and seem to be the same port.
    return stat(path, &wanted) == 0 && S_ISCHR(wanted.st_mode) && stat(report.path.c_str(), &st) == 0 &&
           S_ISCHR(st.st_mode) && st.st_rdev == wanted.st_rdev;
}

std::vector<foreign_port> foreign_serial_ports() {
    std::vector<foreign_port> ports;
    for (const linux_ftdi::other_port_info& other : linux_ftdi::scan_other_serial_ports()) {
        foreign_port port;
        port.path = other.dev_path;
        port.driver = printable_text(other.driver, SHOWN_TEXT);
        // An id of 0x1a867523 splits into vendor 0x1a86 and product 0x7523.
        port.usb_vendor = static_cast<uint16_t>(other.id >> 16);
        port.usb_product = static_cast<uint16_t>(other.id & 0xFFFF);
        ports.push_back(port);
    }
    return ports;
}
