// Contract rig of the Linux backend on the adapters that are really there:
// the kernel's ftdi_sio ports under /sys and /dev, as in a QEMU guest whose
// emulated FTDI chip has the simulated Tarvo unit (tarvo-unit) on the far
// end of its line.
//
// The far side is that unit, so the rig cannot choose what comes back; it
// uses the unit's known answers instead. It brings the unit into its
// bootloader with the raw boot command (the unit answers with its 7 raw
// answer bytes and then its ready byte), after which every 68 bytes that do
// not form a block packet are answered with the resend byte 0x55. That is
// the answer far_answer provokes.
//
// Because it puts the far side into its bootloader, the rig talks to an
// adapter only when TARVO_CONTRACT_FAR_SIDE=tarvo-unit says that the far
// side is the simulated unit: a real unit must never be put there by a test.
//
// What it can show beyond the common clauses: the RTS line as ftdi_sio
// holds it (TIOCMGET on the backend's own descriptor of the port, found in
// /proc/self/fd), and, as root, an unplug: the port's USB interface is
// unbound from ftdi_sio, which hangs the tty up and takes the port away
// exactly as a pulled cable does; the end of the test binds it again.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/contract/contract_rig.h"
#include "tests/contract/delayed_actions.h"
#include "tests/support/boot_frames.h"

namespace contract {
namespace {

const char* const FAR_SIDE_VARIABLE = "TARVO_CONTRACT_FAR_SIDE";
const char* const DRIVER_DIR = "/sys/bus/usb-serial/drivers/ftdi_sio";
const char* const USB_DRIVER_DIR = "/sys/bus/usb/drivers/ftdi_sio";

constexpr uint8_t RESEND = 0x55;
constexpr uint8_t READY = 0x03;
constexpr size_t PACKET_SIZE = 68;
// A packet that stays incomplete this long is dropped by the unit; the rig
// leaves a longer gap before it starts anything new.
constexpr int UNIT_RESYNC_MS = 20;

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The ttyUSB ports ftdi_sio has bound, by number: the backend's list order.
std::vector<std::string> ftdi_ports() {
    std::vector<std::pair<unsigned, std::string>> found;
    if (DIR* dir = opendir(DRIVER_DIR)) {
        while (dirent* entry = readdir(dir)) {
            unsigned number = 0;
            char tail = 0;
            if (std::sscanf(entry->d_name, "ttyUSB%u%c", &number, &tail) == 1)
                found.emplace_back(number, entry->d_name);
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.second);
    return names;
}

// The USB interface ("1-1:1.0") a port belongs to: the parent of its directory.
std::string usb_interface_of(const std::string& port) {
    char resolved[PATH_MAX];
    const std::string link = std::string(DRIVER_DIR) + "/" + port;
    if (realpath(link.c_str(), resolved) == nullptr) return "";
    std::string path = resolved;
    path = path.substr(0, path.find_last_of('/'));
    return path.substr(path.find_last_of('/') + 1);
}

// The USB device directory of a port: two levels above the port's own.
std::string usb_device_of(const std::string& port) {
    char resolved[PATH_MAX];
    const std::string link = std::string(DRIVER_DIR) + "/" + port;
    if (realpath(link.c_str(), resolved) == nullptr) return "";
    std::string path = resolved;
    for (int up = 0; up < 2; ++up) path = path.substr(0, path.find_last_of('/'));
    return path;
}

// The first line of a sysfs attribute; "" when it cannot be read.
std::string read_attribute(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "re")) {
        char line[256];
        if (std::fgets(line, sizeof line, f) != nullptr) text = line;
        std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool write_attribute(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

// The descriptor this process holds on /dev/<port>: the backend's own.
int descriptor_of(const std::string& port) {
    const std::string node = "/dev/" + port;
    int found = -1;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            char target[PATH_MAX];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (node == target) found = std::atoi(entry->d_name);
        }
        closedir(dir);
    }
    return found;
}

class real_rig : public rig {
public:
    std::string name() const override {
        std::string ports;
        for (const std::string& p : ports_) ports += (ports.empty() ? "" : ", ") + p;
        return "the Linux backend on " + (ports.empty() ? std::string("no port") : ports) + " (ftdi_sio)";
    }

    std::string cannot(power p) const override {
        switch (p) {
            case power::attached: return attached_;
            case power::choose_adapters: return "the adapters are the ones plugged in";
            case power::far_send: return "the far side is the unit, which sends only its own answers";
            case power::far_receive: return "the unit does not tell which bytes it received";
            case power::hold_writes: return "the unit takes every byte";
            case power::unplug:
                if (geteuid() != 0 || access((std::string(USB_DRIVER_DIR) + "/unbind").c_str(), W_OK) != 0) {
                    return "pulling an adapter out needs root, to unbind its USB interface from ftdi_sio";
                }
                return "";
            default: return "";
        }
    }

    std::string differs(const std::string& clause) const override {
        if (starts_with(clause, "PurgeMask") || starts_with(clause, "DropsWhatHasArrived") ||
            starts_with(clause, "ATransmitPurge")) {
            return "a purge reaches the kernel's buffers only; bytes still in the chip's FIFO arrive after it";
        }
        if (clause == "TheProgrammesSettingsAreAccepted" && latency_read_only()) {
            return "the port's latency_timer attribute is not writable here: the backend sets the low-latency "
                   "flag, and 1 ms is read back";
        }
        return "";
    }

    std::vector<adapter_texts> start(const std::vector<adapter_texts>&) override {
        adapters_.clear();
        ports_ = ftdi_ports();
        const char* far_side = std::getenv(FAR_SIDE_VARIABLE);
        if (far_side == nullptr || std::strcmp(far_side, "tarvo-unit") != 0) {
            attached_ = std::string(FAR_SIDE_VARIABLE) +
                        " is not tarvo-unit; the rig puts the far side into its bootloader, so it talks "
                        "only to the simulated unit";
            return adapters_;
        }
        // The texts of a port are its USB device's serial and product
        // strings, read here from sysfs. A port of a multi-port chip has a
        // text of its own that only the backend makes up (the chip's strings
        // and the port's interface): those the rig takes from the listing.
        for (size_t i = 0; i < ports_.size(); ++i) {
            const std::string device = usb_device_of(ports_[i]);
            const auto same_device = [&](const std::string& p) { return usb_device_of(p) == device; };
            if (std::count_if(ports_.begin(), ports_.end(), same_device) == 1) {
                adapters_.push_back(
                    adapter_texts{read_attribute(device + "/serial"), read_attribute(device + "/product")});
                continue;
            }
            char serial[FT_LIST_BUFFER_SIZE] = {};
            char description[FT_LIST_BUFFER_SIZE] = {};
            void* index = reinterpret_cast<void*>(static_cast<uintptr_t>(i));
            FT_ListDevices(index, serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
            FT_ListDevices(index, description, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
            serial[sizeof serial - 1] = '\0';
            description[sizeof description - 1] = '\0';
            adapters_.push_back(adapter_texts{serial, description});
        }
        attached_ = adapters_.empty() ? "no adapter is bound to ftdi_sio here" : "";
        return adapters_;
    }

    void stop() override {
        later_.cancel();
        for (const std::string& interface : unbound_) {
            write_attribute(std::string(USB_DRIVER_DIR) + "/bind", interface);
        }
        if (!unbound_.empty()) {
            // The port comes back when ftdi_sio has probed the interface again.
            for (int waited = 0; waited < 5000 && ftdi_ports().size() < ports_.size(); waited += 10) sleep_ms(10);
            unbound_.clear();
        }
    }

    void far_send(size_t, const bytes&, uint32_t) override {}
    bytes far_received(size_t, size_t) override { return {}; }
    void hold_writes(size_t) override {}

    bytes far_answer(size_t index, FT_HANDLE handle) override {
        if (!in_bootloader_ && !bring_into_bootloader(handle)) {
            std::fprintf(stderr, "  the far side of %s does not answer like a Tarvo unit\n", ports_[index].c_str());
            return {};
        }
        const bytes packet(PACKET_SIZE, 0x00);  // no block packet: its start marker is wrong
        uint32_t written = 0;
        if (FT_Write(handle, packet.data(), static_cast<uint32_t>(packet.size()), &written) != FT_OK ||
            written != packet.size()) {
            return {};
        }
        return {RESEND};
    }

    void unplug(size_t index, uint32_t after_ms) override {
        const std::string interface = usb_interface_of(ports_[index]);
        unbound_.push_back(interface);
        const auto pull = [interface] { write_attribute(std::string(USB_DRIVER_DIR) + "/unbind", interface); };
        if (after_ms == 0) {
            pull();
        } else {
            later_.at(after_ms, pull);
        }
    }

    bool rts_asserted(size_t index, FT_HANDLE) override {
        const int fd = descriptor_of(ports_[index]);
        int lines = 0;
        if (fd < 0 || ioctl(fd, TIOCMGET, &lines) != 0) {
            std::fprintf(stderr, "  cannot read the modem lines of %s: %s\n", ports_[index].c_str(),
                         fd < 0 ? "the port is not open" : std::strerror(errno));
            return true;  // the clause fails: RTS is never shown released
        }
        return (lines & TIOCM_RTS) != 0;
    }

private:
    bool latency_read_only() const {
        for (const std::string& port : ports_) {
            if (access((std::string(DRIVER_DIR) + "/" + port + "/latency_timer").c_str(), W_OK) != 0) return true;
        }
        return false;
    }

    // Waits up to `ms` for `count` readable bytes and takes what came.
    static bytes take(FT_HANDLE handle, uint32_t count, int ms) {
        uint32_t queued = 0;
        for (int waited = 0; waited <= ms; waited += 5) {
            if (FT_GetQueueStatus(handle, &queued) != FT_OK) return {};
            if (queued >= count) break;
            sleep_ms(5);
        }
        bytes got(queued);
        uint32_t n = 0;
        if (queued == 0 || FT_Read(handle, got.data(), queued, &n) != FT_OK) return {};
        got.resize(n);
        return got;
    }

    static bool send(FT_HANDLE handle, const bytes& data) {
        uint32_t written = 0;
        return FT_Write(handle, data.data(), static_cast<uint32_t>(data.size()), &written) == FT_OK &&
               written == data.size();
    }

    // A unit in its bootloader answers a packet of zeros with 0x55; one in
    // normal operation ignores it and takes the raw boot command.
    bool bring_into_bootloader(FT_HANDLE handle) {
        for (int attempt = 0; attempt < 3 && !in_bootloader_; ++attempt) {
            sleep_ms(UNIT_RESYNC_MS);
            FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);
            if (!send(handle, bytes(PACKET_SIZE, 0x00))) return false;
            const bytes probe = take(handle, 1, 300);
            if (!probe.empty() && probe.back() == RESEND) {
                in_bootloader_ = true;
                break;
            }
            sleep_ms(UNIT_RESYNC_MS);
            FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);
            if (!send(handle, raw_boot_command())) return false;
            // 7 answer bytes (DE 06 ED ... or AC 06 CA ...), then the ready byte.
            const bytes answer = take(handle, 8, 1500);
            if (answer.size() == 8 && (answer[0] == 0xDE || answer[0] == 0xAC) && answer[1] == 0x06 &&
                answer[7] == READY) {
                std::printf("  the unit answered the raw boot command and sent its ready byte\n");
            }
        }
        sleep_ms(UNIT_RESYNC_MS);
        FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);
        return in_bootloader_;
    }

    std::string attached_ = "not started";
    std::vector<std::string> ports_;
    std::vector<adapter_texts> adapters_;
    std::vector<std::string> unbound_;
    bool in_bootloader_ = false;
    delayed_actions later_;
};

}  // namespace

rig& the_rig() {
    static real_rig instance;
    return instance;
}

}  // namespace contract
