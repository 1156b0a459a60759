// Contract rig of the Linux backend (platform/driver_linux*.cpp) over
// pseudo-terminals and a fake sysfs tree (tests/platform/fake_ftdi_tree.h):
// the pty master is the far end of each line. An unplug hangs the line up
// the way ftdi_sio does when an adapter goes (closing the master hangs up
// the tty) and takes the port out of sysfs and /dev.
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/contract/contract_rig.h"
#include "tests/contract/delayed_actions.h"
#include "tests/platform/fake_ftdi_tree.h"

namespace contract {
namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

class pty_rig : public rig {
public:
    std::string name() const override { return "the Linux backend over pseudo-terminals"; }

    std::string cannot(power p) const override {
        switch (p) {
            case power::see_rts: return "a pseudo-terminal has no modem lines";
            default: return "";
        }
    }

    std::string differs(const std::string& clause) const override {
        if (starts_with(clause, "PurgeMask") || starts_with(clause, "DropsWhatHasArrived") ||
            starts_with(clause, "ATransmitPurge")) {
            return "a purge reaches the kernel's buffers only; bytes still in an adapter chip's FIFO would "
                   "arrive after it";
        }
        return "";
    }

    std::vector<adapter_texts> start(const std::vector<adapter_texts>& wanted) override {
        tree_ = std::make_unique<fake_ftdi_tree>();
        for (size_t i = 0; i < wanted.size(); ++i) {
            fake_ftdi_tree::port_config config;
            config.number = static_cast<unsigned>(i);
            config.serial = wanted[i].serial;
            config.product = wanted[i].description;
            tree_->add_port(config);
        }
        return wanted;
    }

    void stop() override {
        later_.cancel();
        tree_.reset();
    }

    void far_send(size_t index, const bytes& data, uint32_t after_ms) override {
        const std::string text(data.begin(), data.end());
        if (after_ms == 0) {
            tree_->write_master(index, text);
            return;
        }
        later_.at(after_ms, [this, index, text] { tree_->write_master(index, text); });
    }

    bytes far_received(size_t index, size_t count) override {
        const std::string text = tree_->read_master(index, count);
        return bytes(text.begin(), text.end());
    }

    bytes far_answer(size_t index, FT_HANDLE) override {
        const bytes answer = {0x3C, 0xA5, 0x0F, 0x96};
        far_send(index, answer, 0);
        return answer;
    }

    void hold_writes(size_t) override {}  // the master reads nothing unless asked

    void unplug(size_t index, uint32_t after_ms) override {
        if (after_ms == 0) {
            pull_out(index);
            return;
        }
        later_.at(after_ms, [this, index] { pull_out(index); });
    }

    bool rts_asserted(size_t, FT_HANDLE) override { return false; }  // never asked: no modem lines

private:
    void pull_out(size_t index) {
        const fake_ftdi_tree::port& port = tree_->at(index);
        tree_->close_master(index);
        unlink((tree_->driver_dir() + "/ttyUSB" + std::to_string(port.config.number)).c_str());
        unlink(port.dev_node.c_str());
    }

    std::unique_ptr<fake_ftdi_tree> tree_;
    delayed_actions later_;
};

}  // namespace

rig& the_rig() {
    static pty_rig instance;
    return instance;
}

}  // namespace contract
