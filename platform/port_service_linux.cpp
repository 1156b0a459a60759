// The port service on Linux: the ftdi_sio ports as the driver backend lists
// them (same scan, same order), the device node's owner, group and mode,
// and the processes that hold it, found in /proc: in each process's file
// descriptors and in the kernel's lock table.
#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/driver_linux_internal.h"
#include "platform/port_service_linux.h"

namespace {

std::mutex g_proc_mutex;
std::string g_proc_root = "/proc";

std::string proc_root() {
    std::lock_guard<std::mutex> lock(g_proc_mutex);
    return g_proc_root;
}

// The first line of a small file, without its line end; "" when unreadable.
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

std::string link_target(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    return std::string(buffer, static_cast<size_t>(n));
}

// The arguments of a process, joined by blanks, at most 200 characters.
std::string command_line(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ' ');
    if (text.size() > 200) text = text.substr(0, 197) + "...";
    return text;
}

bool numeric(const char* name, int& value) {
    if (*name == '\0') return false;
    long v = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) return false;
    }
    value = static_cast<int>(v);
    return true;
}

linux_ports::holder describe_process(const std::string& proc, int pid) {
    linux_ports::holder h;
    h.pid = pid;
    const std::string dir = proc + "/" + std::to_string(pid);
    h.name = first_line(dir + "/comm");
    h.executable = link_target(dir + "/exe");
    h.command_line = command_line(dir + "/cmdline");
    if (h.name.empty()) h.name = "pid " + std::to_string(pid);
    return h;
}

// Does the open descriptor at `fd_path` (a link in <proc>/<pid>/fd) lead to
// the same file as `node`?
bool same_file(const std::string& fd_path, const struct stat& node) {
    struct stat st {};
    if (stat(fd_path.c_str(), &st) != 0) return false;
    if (S_ISCHR(node.st_mode)) return S_ISCHR(st.st_mode) && st.st_rdev == node.st_rdev;
    return st.st_dev == node.st_dev && st.st_ino == node.st_ino;
}

bool holds_open(const std::string& proc, int pid, const struct stat& node) {
    const std::string fd_dir = proc + "/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fd_dir.c_str());
    if (dir == nullptr) return false;  // another user's process: not ours to see
    bool found = false;
    while (const dirent* e = readdir(dir)) {
        int fd = 0;
        if (!numeric(e->d_name, fd)) continue;
        if (same_file(fd_dir + "/" + e->d_name, node)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Pids that hold a lock on the node, from <proc>/locks:
//   "1: FLOCK  ADVISORY  WRITE 2329 00:19:2054 0 EOF"
// (major and minor of the file system in hex, the inode in decimal); the
// waiters, "1: -> FLOCK ...", hold nothing yet.
std::vector<int> lockers(const std::string& proc, const struct stat& node) {
    std::vector<int> pids;
    std::ifstream in(proc + "/locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string number, type, kind, access, pid_text, where;
        if (!(fields >> number >> type)) continue;
        if (type == "->") continue;
        if (!(fields >> kind >> access >> pid_text >> where)) continue;
        unsigned major_id = 0, minor_id = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_id, &minor_id, &inode) != 3) continue;
        if (major_id != major(node.st_dev) || minor_id != minor(node.st_dev) || inode != node.st_ino) continue;
        int pid = 0;
        if (numeric(pid_text.c_str(), pid) && pid > 0) pids.push_back(pid);
    }
    return pids;
}

std::string user_name_of(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
    return std::to_string(uid);
}

std::string hex4(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value & 0xFFFF));
    return text;
}

std::string udev_match(uint32_t vendor) {
    return "ATTRS{idVendor}==\"" + hex4(vendor != 0 ? vendor : 0x0403) + "\"";
}

const char UDEV_FILE[] = "/etc/udev/rules.d/70-tarvo-flash.rules";

std::string where_to_find(const linux_ports::holder& h) {
    std::string text = "pid " + std::to_string(h.pid);
    if (!h.executable.empty()) text += ", " + h.executable;
    if (!h.command_line.empty()) text += ", started as: " + h.command_line;
    return text;
}

void holder_advice(const std::string& path, const linux_ports::holder& h, uint32_t vendor,
                   std::vector<std::string>& advice) {
    if (h.name == "ModemManager") {
        advice.push_back(path + " is held by ModemManager (" + where_to_find(h) +
                         "), which probes new serial ports for modems.");
        advice.push_back("  Tell it to leave these adapters alone with a udev rule in " + std::string(UDEV_FILE) +
                         ":");
        advice.push_back("    " + udev_match(vendor) + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
        advice.push_back("  then: sudo udevadm control --reload && sudo udevadm trigger;"
                         " or stop it: sudo systemctl stop ModemManager");
        return;
    }
    if (h.name.rfind("brltty", 0) == 0) {
        advice.push_back(path + " is held by " + h.name + " (" + where_to_find(h) +
                         "), the braille display daemon, which claims some USB-serial adapters.");
        advice.push_back("  If no braille display is used here, remove it (sudo apt remove brltty) or disable it:"
                         " sudo systemctl mask brltty.service brltty-udev.service");
        return;
    }
    advice.push_back(path + " is in use by " + h.name + " (" + where_to_find(h) + ").");
    advice.push_back("  Close that programme, or end it with: kill " + std::to_string(h.pid));
}

}  // namespace

void port_service_linux_set_proc_root(const char* root) {
    std::lock_guard<std::mutex> lock(g_proc_mutex);
    g_proc_root = root != nullptr ? root : "/proc";
}

namespace linux_ports {

std::string mode_text(uint32_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : S_ISREG(mode) ? "-" : "?";
    const char letters[] = "rwx";
    for (int bit = 8; bit >= 0; --bit) text += (mode & (1u << bit)) ? letters[(8 - bit) % 3] : '-';
    return text;
}

node_facts gather_facts(const std::string& path, uint32_t usb_vendor) {
    node_facts facts;
    facts.path = path;
    facts.usb_vendor = usb_vendor;
    facts.user_name = user_name_of(geteuid());
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return facts;
    facts.exists = true;
    facts.mode = st.st_mode;
    facts.owner_name = user_name_of(st.st_uid);
    facts.may_open = access(path.c_str(), R_OK | W_OK) == 0;

    facts.group_name = std::to_string(st.st_gid);
    std::vector<char> buffer(65536);
    group grp{};
    group* found = nullptr;
    if (getgrgid_r(st.st_gid, &grp, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        facts.group_name = found->gr_name;
        for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
            if (facts.user_name == *member) facts.user_listed_in_group = true;
        }
    }
    {
        std::vector<char> pw_buffer(16384);
        passwd pw{};
        passwd* me = nullptr;
        if (getpwuid_r(geteuid(), &pw, pw_buffer.data(), pw_buffer.size(), &me) == 0 && me != nullptr &&
            me->pw_gid == st.st_gid) {
            facts.user_listed_in_group = true;
        }
    }
    facts.session_has_group = getegid() == st.st_gid;
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(n));
        const int got = getgroups(n, groups.data());
        for (int i = 0; i < got; ++i) {
            if (groups[static_cast<size_t>(i)] == st.st_gid) facts.session_has_group = true;
        }
    }
    return facts;
}

std::vector<holder> find_holders(const std::string& path) {
    std::vector<holder> holders;
    struct stat node {};
    if (stat(path.c_str(), &node) != 0) return holders;
    const std::string proc = proc_root();
    const int self = static_cast<int>(getpid());

    std::vector<int> pids;
    if (DIR* dir = opendir(proc.c_str())) {
        while (const dirent* e = readdir(dir)) {
            int pid = 0;
            if (numeric(e->d_name, pid) && pid != self && holds_open(proc, pid, node)) pids.push_back(pid);
        }
        closedir(dir);
    }
    for (int pid : lockers(proc, node)) {
        if (pid != self && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    for (int pid : pids) holders.push_back(describe_process(proc, pid));
    return holders;
}

void judge(const node_facts& facts, const std::vector<holder>& holders, port_report& report) {
    report.advice.clear();
    report.access_note.clear();
    const std::string& path = facts.path;
    if (!facts.exists) {
        report.access = port_access::missing;
        report.access_note = "no device node";
        report.advice.push_back(path + " is listed by the kernel but its device node is missing;"
                                " udev may still be creating it.");
        report.advice.push_back("  Wait a moment and try again; ls -l " + path + " shows when it is there.");
        return;
    }
    if (!facts.may_open) {
        report.access = port_access::no_permission;
        report.access_note = "group " + facts.group_name;
        report.advice.push_back("no permission to open " + path + " (owner " + facts.owner_name + ", group " +
                                facts.group_name + ", " + mode_text(facts.mode) + ").");
        // Membership helps only when the group may read and write the port,
        // and making a user a member of root is no advice at all.
        const bool group_helps = (facts.mode & 060) == 060 && facts.group_name != "root";
        if (group_helps && facts.user_listed_in_group && !facts.session_has_group) {
            report.advice.push_back("  User " + facts.user_name + " is in group " + facts.group_name +
                                    " already, but this session began before that: log out and in again"
                                    " (or start a shell with: newgrp " + facts.group_name + ").");
        } else {
            if (group_helps) {
                report.advice.push_back("  Add user " + facts.user_name + " to group " + facts.group_name +
                                        " and log in again: sudo usermod -aG " + facts.group_name + " " +
                                        facts.user_name);
                report.advice.push_back("  or give the adapters to the operators' group with a udev rule in " +
                                        std::string(UDEV_FILE) + ":");
            } else {
                report.advice.push_back("  Give the adapters to the operators' group with a udev rule in " +
                                        std::string(UDEV_FILE) + ":");
            }
            report.advice.push_back("    SUBSYSTEM==\"tty\", " + udev_match(facts.usb_vendor) +
                                    ", GROUP=\"dialout\", MODE=\"0660\"");
            report.advice.push_back("  then: sudo udevadm control --reload && sudo udevadm trigger");
        }
        for (const holder& h : holders) holder_advice(path, h, facts.usb_vendor, report.advice);
        return;
    }
    if (!holders.empty()) {
        report.access = port_access::busy;
        report.access_note = holders.front().name + ", pid " + std::to_string(holders.front().pid);
        for (const holder& h : holders) holder_advice(path, h, facts.usb_vendor, report.advice);
        return;
    }
    report.access = port_access::available;
}

}  // namespace linux_ports

port_report port_report_at(int index) {
    port_report report;
    std::vector<linux_ftdi::port_info> ports;
    if (index < 0 || !linux_ftdi::scan_ports(ports) || static_cast<size_t>(index) >= ports.size()) return report;
    const linux_ftdi::port_info& port = ports[static_cast<size_t>(index)];
    report.path = port.dev_path;
    report.chip = ftdi_chip_name(port.type);
    const linux_ports::node_facts facts = linux_ports::gather_facts(port.dev_path, port.id >> 16);
    linux_ports::judge(facts, facts.exists ? linux_ports::find_holders(port.dev_path)
                                           : std::vector<linux_ports::holder>{},
                       report);
    return report;
}

int port_index_of(const char* path) {
    if (path == nullptr || *path == '\0') return -1;
    std::vector<linux_ftdi::port_info> ports;
    if (!linux_ftdi::scan_ports(ports)) return -1;
    // The same name first; then the same device, so that a link such as
    // /dev/serial/by-id/... finds its port.
    for (size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].dev_path == path) return static_cast<int>(i);
    }
    struct stat wanted {};
    if (stat(path, &wanted) != 0 || !S_ISCHR(wanted.st_mode)) return -1;
    for (size_t i = 0; i < ports.size(); ++i) {
        struct stat st {};
        if (stat(ports[i].dev_path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == wanted.st_rdev) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
