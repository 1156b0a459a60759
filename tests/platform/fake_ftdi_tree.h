// A fake sysfs and /dev in a temp dir, shaped like the kernel's, whose
// ftdi_sio ports are pseudo-terminals. The Linux driver backend runs
// against it unchanged; the pty master plays the unit at the other end of
// the cable.
//
//   <root>/sys/bus/usb-serial/drivers/ftdi_sio/ttyUSB2
//        -> ../../../../devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB2
//   <root>/sys/devices/pci0000:00/usb1/1-1/{idVendor,idProduct,bcdDevice,bNumInterfaces,serial,product}
//   <root>/sys/devices/pci0000:00/usb1/1-1/1-1:1.0/bInterfaceNumber
//   <root>/sys/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB2/latency_timer
//   <root>/sys/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB2/driver -> the ftdi_sio directory
//   <root>/sys/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB2/tty/ttyUSB2/device -> ../../../ttyUSB2
//   <root>/sys/class/tty/ttyUSB2 -> ../../devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB2/tty/ttyUSB2
//   <root>/dev/ttyUSB2 -> /dev/pts/N
//
// A chip with several ports (FT2232, FT4232) is one USB device with one
// interface per port: 1-1:1.0/ttyUSB0, 1-1:1.1/ttyUSB1, ...
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/driver_linux_internal.h"

class fake_ftdi_tree {
public:
    struct port_config {
        unsigned number = 0;  // ttyUSB<number>
        std::string serial = "FT000001";
        std::string product = "USB Serial Converter";
        uint16_t vendor = 0x0403;
        uint16_t product_id = 0x6001;
        uint16_t bcd_device = 0x0600;
        bool latency_attribute = true;  // a writable latency_timer holding 16
        bool serial_attribute = true;   // false: the EEPROM has no serial number
    };

    struct port {
        port_config config;
        int master = -1;
        std::string slave_path;    // /dev/pts/N
        std::string dev_node;      // <root>/dev/ttyUSB<n>
        std::string latency_path;  // the port's latency_timer attribute
    };

    // with_driver_dir false: a machine where ftdi_sio has never bound anything.
    explicit fake_ftdi_tree(bool with_driver_dir = true) {
        char templ[] = "/tmp/tarvo_fake_sysfs_XXXXXX";
        if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = templ;
        chmod(root_.c_str(), 0755);  // readable by an unprivileged child process too
        make_dirs(root_ + "/dev");
        make_dirs(root_ + "/sys/devices/pci0000:00/usb1");
        make_dirs(root_ + "/sys/class/tty");
        if (with_driver_dir) {
            make_dirs(driver_dir());
            // What else the driver directory holds besides its ports.
            for (const char* name : {"bind", "unbind", "new_id", "remove_id", "uevent"}) {
                write_file(driver_dir() + "/" + name, "");
            }
            symlink("../../../../module/ftdi_sio", (driver_dir() + "/module").c_str());
        }
        ftdi_linux_set_roots((root_ + "/sys").c_str(), (root_ + "/dev").c_str());
    }

    ~fake_ftdi_tree() {
        for (port& p : ports_) {
            if (p.master >= 0) close(p.master);
        }
        ftdi_linux_set_roots(nullptr, nullptr);
        nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }

    fake_ftdi_tree(const fake_ftdi_tree&) = delete;
    fake_ftdi_tree& operator=(const fake_ftdi_tree&) = delete;

    // Adds a port on a fresh pseudo-terminal, a USB device of its own with
    // one interface; returns its position in ports().
    size_t add_port(const port_config& config) {
        const std::string usb = next_usb_device();
        write_device_attributes(usb, config, 1);
        return add_interface(config, usb, 0);
    }

    // Adds a chip with `interfaces` ports: one USB device (one serial number,
    // one product string) whose interface k is port ttyUSB<number + k>.
    // Returns the positions of its ports in ports().
    std::vector<size_t> add_multi_port_device(const port_config& config, unsigned interfaces) {
        const std::string usb = next_usb_device();
        write_device_attributes(usb, config, interfaces);
        std::vector<size_t> added;
        for (unsigned k = 0; k < interfaces; ++k) {
            port_config one = config;
            one.number = config.number + k;
            added.push_back(add_interface(one, usb, k));
        }
        return added;
    }

    // A serial port of another driver than ftdi_sio, on a USB device of its
    // own: a usb-serial port (ttyUSB<n>, driver "ch341-uart", ...) or a class
    // driver's (ttyACM<n>, driver "cdc_acm", bound to the interface). An
    // empty driver leaves the device unbound. Its device node leads nowhere.
    void add_foreign_port(const std::string& tty, const std::string& driver, uint16_t vendor, uint16_t product) {
        port_config config;
        config.vendor = vendor;
        config.product_id = product;
        const std::string usb = next_usb_device();
        write_device_attributes(usb, config, 1);
        const std::string interface = usb + ":1.0";
        const bool acm = tty.rfind("ttyACM", 0) == 0;
        const std::string device = acm ? interface : interface + "/" + tty;  // what "device" leads to
        const std::string device_dir = usb_dir(usb) + "/" + device.substr(usb.size() + 1);
        make_dirs(device_dir + "/tty/" + tty);
        if (!driver.empty()) {
            const std::string bus = acm ? "usb" : "usb-serial";
            const std::string driver_path = root_ + "/sys/bus/" + bus + "/drivers/" + driver;
            make_dirs(driver_path);
            symlink(driver_path.c_str(), (device_dir + "/driver").c_str());
        }
        // ttyACM0/device -> ../.. (the interface); ttyUSB1/device -> ../../../ttyUSB1 (the port).
        const std::string device_link = acm ? std::string("../..") : "../../../" + tty;
        symlink(device_link.c_str(), (device_dir + "/tty/" + tty + "/device").c_str());
        const std::string target =
            "../../devices/pci0000:00/usb1/" + usb + "/" + device.substr(usb.size() + 1) + "/tty/" + tty;
        symlink(target.c_str(), (root_ + "/sys/class/tty/" + tty).c_str());
    }

    const port& at(size_t i) const { return ports_.at(i); }
    int master(size_t i) const { return ports_.at(i).master; }

    // The unit hangs up: the far end of the line goes away.
    void close_master(size_t i) {
        if (ports_.at(i).master >= 0) close(ports_.at(i).master);
        ports_.at(i).master = -1;
    }

    const std::string& root() const { return root_; }
    std::string driver_dir() const { return root_ + "/sys/bus/usb-serial/drivers/ftdi_sio"; }

    // Reads exactly n bytes at the unit's end, waiting at most timeout_ms for each.
    std::string read_master(size_t i, size_t n, int timeout_ms = 1000) const {
        std::string out;
        while (out.size() < n) {
            pollfd p{master(i), POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) break;
            char buffer[4096];
            const size_t want = n - out.size() < sizeof buffer ? n - out.size() : sizeof buffer;
            const ssize_t got = read(master(i), buffer, want);
            if (got <= 0) break;
            out.append(buffer, static_cast<size_t>(got));
        }
        return out;
    }

    bool write_master(size_t i, const std::string& bytes) const {
        return write(master(i), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    static void write_file(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "we");
        if (f == nullptr) throw std::runtime_error("cannot write " + path);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }

    static std::string read_file(const std::string& path) {
        std::string text;
        FILE* f = std::fopen(path.c_str(), "re");
        if (f == nullptr) return text;
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
        return text;
    }

private:
    std::string next_usb_device() { return "1-" + std::to_string(++usb_devices_); }

    std::string usb_dir(const std::string& usb) const { return root_ + "/sys/devices/pci0000:00/usb1/" + usb; }

    void write_device_attributes(const std::string& usb, const port_config& config, unsigned interfaces) {
        const std::string dir = usb_dir(usb);
        make_dirs(dir);
        write_file(dir + "/idVendor", hex4(config.vendor));
        write_file(dir + "/idProduct", hex4(config.product_id));
        write_file(dir + "/bcdDevice", hex4(config.bcd_device));
        char count[8];
        std::snprintf(count, sizeof count, "%2u\n", interfaces);  // as the kernel prints it: " 2"
        write_file(dir + "/bNumInterfaces", count);
        if (config.serial_attribute) write_file(dir + "/serial", config.serial + "\n");
        write_file(dir + "/product", config.product + "\n");
    }

    size_t add_interface(const port_config& config, const std::string& usb, unsigned interface_number) {
        port p;
        p.config = config;
        p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        char name[128];
        if (ptsname_r(p.master, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
        p.slave_path = name;

        const std::string tty = "ttyUSB" + std::to_string(config.number);
        const std::string interface = usb + ":1." + std::to_string(interface_number);
        const std::string interface_dir = usb_dir(usb) + "/" + interface;
        const std::string port_dir = interface_dir + "/" + tty;
        make_dirs(port_dir);
        char number[8];
        std::snprintf(number, sizeof number, "%02x\n", interface_number);
        write_file(interface_dir + "/bInterfaceNumber", number);
        p.latency_path = port_dir + "/latency_timer";
        if (config.latency_attribute) write_file(p.latency_path, "16\n");
        const std::string target = "../../../../devices/pci0000:00/usb1/" + usb + "/" + interface + "/" + tty;
        symlink(target.c_str(), (driver_dir() + "/" + tty).c_str());
        symlink(driver_dir().c_str(), (port_dir + "/driver").c_str());
        make_dirs(port_dir + "/tty/" + tty);
        symlink(("../../../" + tty).c_str(), (port_dir + "/tty/" + tty + "/device").c_str());
        symlink(("../../devices/pci0000:00/usb1/" + usb + "/" + interface + "/" + tty + "/tty/" + tty).c_str(),
                (root_ + "/sys/class/tty/" + tty).c_str());
        p.dev_node = root_ + "/dev/" + tty;
        symlink(p.slave_path.c_str(), p.dev_node.c_str());
        ports_.push_back(p);
        return ports_.size() - 1;
    }

    static std::string hex4(uint16_t v) {
        char text[8];
        std::snprintf(text, sizeof text, "%04x\n", static_cast<unsigned>(v));
        return text;
    }

    static void make_dirs(const std::string& path) {
        for (size_t pos = 1; pos != std::string::npos;) {
            pos = path.find('/', pos + 1);
            mkdir(path.substr(0, pos).c_str(), 0755);
        }
    }

    static int remove_entry(const char* path, const struct stat*, int, FTW*) {
        remove(path);
        return 0;
    }

    std::string root_;
    std::vector<port> ports_;
    unsigned usb_devices_ = 0;
};
