// Discovery of the adapters that the kernel's ftdi_sio driver has bound.
//
// sysfs lists them as links in <sysfs>/bus/usb-serial/drivers/ftdi_sio:
//   ttyUSB0 -> ../../../../devices/.../1-1/1-1:1.0/ttyUSB0
// The link resolves to the serial port's directory (which carries the
// latency_timer attribute); its parent is the USB interface (1-1:1.0) and
// the interface's parent is the USB device (1-1) with idVendor, idProduct,
// bcdDevice, bNumInterfaces and the string attributes serial and product.
// The interface carries bInterfaceNumber: on a chip with several ports
// (FT2232: 1-1:1.0 and 1-1:1.1) it tells the ports of the one device apart.
// The device node is <dev>/ttyUSB0. Nothing here guesses device names: a
// port exists when the driver lists it.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/driver_linux_internal.h"

namespace {

std::mutex g_roots_mutex;
std::string g_sysfs_root = "/sys";
std::string g_dev_root = "/dev";

void roots(std::string& sysfs_root, std::string& dev_root) {
    std::lock_guard<std::mutex> lock(g_roots_mutex);
    sysfs_root = g_sysfs_root;
    dev_root = g_dev_root;
}

// The first line of a small sysfs attribute, without trailing white space;
// false when it cannot be read.
bool read_attribute(const std::string& path, std::string& value) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char line[256];
    const bool ok = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!ok) return false;
    size_t len = std::strlen(line);
    while (len > 0 &&
           (line[len - 1] == '\n' || line[len - 1] == '\r' || line[len - 1] == ' ' || line[len - 1] == '\t')) {
        --len;
    }
    value.assign(line, len);
    return true;
}

// A hexadecimal attribute (idVendor, idProduct, bcdDevice) of at most 16 bits.
bool read_hex16(const std::string& path, uint32_t& value) {
    std::string text;
    if (!read_attribute(path, text) || text.empty() || text.size() > 4) return false;
    const char* end = text.data() + text.size();
    uint32_t v = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, v, 16);
    if (error != std::errc() || stop != end) return false;
    value = v;
    return true;
}

// A small number attribute: bNumInterfaces is decimal with leading blanks
// (" 2"), bInterfaceNumber two hex digits ("01").
bool read_number(const std::string& path, unsigned base, unsigned& value) {
    std::string text;
    if (!read_attribute(path, text)) return false;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size() || text.size() - i > 4) return false;
    const char* end = text.data() + text.size();
    unsigned v = 0;
    const auto [stop, error] = std::from_chars(text.data() + i, end, v, static_cast<int>(base));
    if (error != std::errc() || stop != end) return false;
    value = v;
    return true;
}

// "<prefix><digits>" -> the number; false for every other name.
bool numbered_name(const char* name, const char* prefix, unsigned& number) {
    const size_t prefix_length = std::strlen(prefix);
    if (std::strncmp(name, prefix, prefix_length) != 0) return false;
    const char* digits = name + prefix_length;
    const size_t length = std::strlen(digits);
    if (length == 0 || length > 6) return false;
    unsigned n = 0;
    const auto [stop, error] = std::from_chars(digits, digits + length, n);
    if (error != std::errc() || stop != digits + length) return false;
    number = n;
    return true;
}

// "ttyUSB<digits>" -> the number; false for every other directory entry
// (bind, unbind, new_id, module, uevent, ...).
bool port_number(const char* name, unsigned& number) { return numbered_name(name, "ttyUSB", number); }

std::string parent_dir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The last part of a sysfs path when it is a USB device's or interface's
// name, "1-3.2" or "1-3.2:1.1" (bus, ports, configuration and interface:
// digits, '-', '.' and ':'); "" otherwise.
std::string base_name(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.empty() || name.size() > 64 || name.find('-') == std::string::npos) return "";
    for (char c : name) {
        if (!(c >= '0' && c <= '9') && c != '-' && c != '.' && c != ':') return "";
    }
    return name;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

linux_ftdi::port_info describe_port(const std::string& driver_dir, const char* name, unsigned number,
                                    const std::string& dev_root) {
    linux_ftdi::port_info port;
    port.name = name;
    port.number = number;
    port.dev_path = dev_root + "/" + name;

    const std::string link = driver_dir + "/" + name;
    char resolved[PATH_MAX];
    const std::string port_dir = (realpath(link.c_str(), resolved) != nullptr) ? resolved : link;
    const std::string interface_dir = parent_dir(port_dir);
    const std::string usb_dir = parent_dir(interface_dir);

    port.latency_path = port_dir + "/latency_timer";
    if (!exists(port.latency_path) && exists(interface_dir + "/latency_timer")) {
        port.latency_path = interface_dir + "/latency_timer";
    }

    const bool has_serial = read_attribute(usb_dir + "/serial", port.serial);
    read_attribute(usb_dir + "/product", port.description);
    uint32_t vendor = 0, product = 0, bcd = 0;
    const bool have_vendor = read_hex16(usb_dir + "/idVendor", vendor);
    const bool have_product = read_hex16(usb_dir + "/idProduct", product);
    if (have_vendor && have_product) port.id = (vendor << 16) | product;
    port.type = read_hex16(usb_dir + "/bcdDevice", bcd)
                    ? linux_ftdi::chip_type_from_bcd(bcd, has_serial, exists(port.latency_path))
                    : linux_ftdi::chip::UNKNOWN;

    // One port of a chip with several: the letter of its interface.
    port.location = base_name(usb_dir);
    unsigned interfaces = 1, interface_number = 0;
    if (read_number(usb_dir + "/bNumInterfaces", 10, interfaces) &&
        read_number(interface_dir + "/bInterfaceNumber", 16, interface_number)) {
        if (const char letter = linux_ftdi::interface_letter(interface_number, interfaces)) {
            if (!port.serial.empty()) port.serial += letter;
            if (!port.description.empty()) (port.description += ' ') += letter;
            port.location = base_name(interface_dir);
        }
    }
    return port;
}

}  // namespace

void ftdi_linux_set_roots(const char* sysfs_root, const char* dev_root) {
    std::lock_guard<std::mutex> lock(g_roots_mutex);
    g_sysfs_root = (sysfs_root != nullptr) ? sysfs_root : "/sys";
    g_dev_root = (dev_root != nullptr) ? dev_root : "/dev";
}

namespace linux_ftdi {

uint32_t chip_type_from_bcd(uint32_t bcd_device, bool has_serial_number, bool has_latency_timer) {
    if (bcd_device < 0x0200) return chip::FT8U100AX;
    switch (bcd_device & 0xFF00u) {
        case 0x0200: return (!has_serial_number && has_latency_timer) ? chip::FT232B : chip::FT232A;
        case 0x0400: return chip::FT232B;
        case 0x0500: return chip::FT2232C;
        case 0x0600: return chip::FT232R;
        case 0x0700: return chip::FT2232H;
        case 0x0800: return chip::FT4232H;
        case 0x0900: return chip::FT232H;
        case 0x1000: return chip::FT_X;
        case 0x2800: return chip::FT2233HP;
        case 0x2900: return chip::FT4233HP;
        case 0x3000: return chip::FT2232HP;
        case 0x3100: return chip::FT4232HP;
        case 0x3200: return chip::FT233HP;
        case 0x3300: return chip::FT232HP;
        case 0x3600: return chip::FT4232HA;
        default: return chip::UNKNOWN;
    }
}

char interface_letter(unsigned interface_number, unsigned interfaces) {
    if (interfaces < 2 || interface_number > 25) return 0;
    return static_cast<char>('A' + interface_number);
}

bool scan_ports(std::vector<port_info>& ports) {
    ports.clear();
    std::string sysfs_root, dev_root;
    roots(sysfs_root, dev_root);
    const std::string driver_dir = sysfs_root + "/bus/usb-serial/drivers/ftdi_sio";

    DIR* dir = opendir(driver_dir.c_str());
    if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR;

    struct entry {
        std::string name;
        unsigned number;
    };
    std::vector<entry> entries;
    while (const dirent* e = readdir(dir)) {
        unsigned number = 0;
        if (port_number(e->d_name, number)) entries.push_back({e->d_name, number});
    }
    closedir(dir);

    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.number < b.number; });
    for (const entry& e : entries) {
        ports.push_back(describe_port(driver_dir, e.name.c_str(), e.number, dev_root));
    }
    return true;
}

std::vector<other_port_info> scan_other_serial_ports() {
    std::vector<other_port_info> ports;
    std::string sysfs_root, dev_root;
    roots(sysfs_root, dev_root);
    const std::string class_dir = sysfs_root + "/class/tty";
    DIR* dir = opendir(class_dir.c_str());
    if (dir == nullptr) return ports;
    // ttyACM before ttyUSB, each by number.
    std::vector<std::pair<std::string, unsigned>> entries;
    while (const dirent* e = readdir(dir)) {
        unsigned number = 0;
        if (numbered_name(e->d_name, "ttyUSB", number) || numbered_name(e->d_name, "ttyACM", number)) {
            entries.emplace_back(e->d_name, number);
        }
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const int prefix = a.first.compare(0, 6, b.first, 0, 6);
        return prefix != 0 ? prefix < 0 : a.second < b.second;
    });

    for (const auto& [name, number] : entries) {
        (void)number;
        other_port_info port;
        port.name = name;
        port.dev_path = dev_root + "/" + name;
        const std::string device_link = class_dir + "/" + name + "/device";
        char resolved[PATH_MAX];
        if (realpath(device_link.c_str(), resolved) == nullptr) continue;  // a tty of no device
        const std::string device_dir = resolved;
        char target[PATH_MAX];
        const ssize_t n = readlink((device_dir + "/driver").c_str(), target, sizeof target - 1);
        if (n > 0) {
            const std::string driver(target, static_cast<size_t>(n));
            port.driver = driver.substr(driver.find_last_of('/') + 1);
        }
        if (port.driver == "ftdi_sio") continue;
        // The USB device: the port's device itself (none), its interface
        // (ttyACM) or the interface's parent (ttyUSB).
        std::string up = device_dir;
        for (int level = 0; level < 4 && up.size() > sysfs_root.size(); ++level, up = parent_dir(up)) {
            uint32_t vendor = 0, product = 0;
            if (read_hex16(up + "/idVendor", vendor) && read_hex16(up + "/idProduct", product)) {
                port.id = (vendor << 16) | product;
                break;
            }
        }
        ports.push_back(port);
    }
    return ports;
}

}  // namespace linux_ftdi
