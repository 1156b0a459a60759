// Contract rig of the Windows backend (platform/driver_windows.cpp) on the
// real clock, under Windows or wine. The backend loads ftd2xx.dll from this
// executable's folder, where the build puts the stand-in driver DLL for
// rigs (sim/, standin-driver-rig/): the simulated adapters behind the 21
// driver functions, with rig controls beside them through which this rig
// plays the far side of the lines. The suite thus runs the backend exactly
// as the programme links it; the library behind it is the simulator, not
// the adapter maker's, so what the simulator cannot show is not shown here
// either.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/standin_rig_control.h"
#include "tests/contract/contract_rig.h"

namespace contract {
namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

template <typename Fn>
bool look_up(HMODULE module, const char* name, Fn*& slot) {
    FARPROC address = GetProcAddress(module, name);
    slot = reinterpret_cast<Fn*>(reinterpret_cast<void*>(address));
    return address != nullptr;
}

class windows_rig : public rig {
public:
    std::string name() const override {
        return "the Windows backend over the stand-in driver DLL (simulated adapters)";
    }

    std::string cannot(power p) const override {
        if (!missing_.empty()) return missing_;
        if (p == power::hold_writes) {
            return "the stand-in DLL's simulated line takes every byte at once, so a write never backs up";
        }
        return "";
    }

    std::string differs(const std::string& clause) const override {
        if (starts_with(clause, "AReadTimeOutOfZeroWaitsWithoutLimit")) {
            return "the stand-in DLL's world is closed: with nothing on its way, a read without time-out ends at "
                   "once instead of hanging; the backend passes the 0 on unchanged";
        }
        if (starts_with(clause, "ATransmitPurge")) {
            return "the stand-in DLL puts written bytes on the line at once, so a transmit purge has nothing to drop";
        }
        return "";
    }

    // The build puts the DLL beside the suite: without it the rig is broken,
    // which is a failure, not a clause that cannot be shown.
    std::vector<adapter_texts> start(const std::vector<adapter_texts>& wanted) override {
        if (!controls_found()) {
            ADD_FAILURE() << missing_;
            return {};
        }
        std::vector<const char*> serials, descriptions;
        for (const adapter_texts& a : wanted) {
            serials.push_back(a.serial.c_str());
            descriptions.push_back(a.description.c_str());
        }
        start_(serials.data(), descriptions.data(), static_cast<uint32_t>(wanted.size()));
        return wanted;
    }

    void stop() override {}  // the next start begins a new world

    void far_send(size_t index, const bytes& data, uint32_t after_ms) override {
        line_send_(static_cast<uint32_t>(index), data.data(), static_cast<uint32_t>(data.size()), after_ms);
    }

    bytes far_received(size_t index, size_t) override {
        // Everything written is on the simulated line at once.
        const uint32_t total = host_bytes_(static_cast<uint32_t>(index), nullptr, 0);
        bytes received(total);
        host_bytes_(static_cast<uint32_t>(index), received.data(), total);
        return received;
    }

    bytes far_answer(size_t index, FT_HANDLE) override {
        const bytes answer = {0x3C, 0xA5, 0x0F, 0x96};
        far_send(index, answer, 0);
        return answer;
    }

    void hold_writes(size_t) override {}

    void unplug(size_t index, uint32_t after_ms) override { unplug_(static_cast<uint32_t>(index), after_ms); }

    bool rts_asserted(size_t index, FT_HANDLE) override { return rts_asserted_(static_cast<uint32_t>(index)) != 0; }

private:
    // The rig controls of the DLL the backend loaded, looked up once. The
    // backend loads it at its first listing call; the rig takes the module
    // it loaded rather than loading one of its own.
    bool controls_found() {
        if (looked_up_) return missing_.empty();
        looked_up_ = true;
        uint32_t count = 0;
        const FT_STATUS listed = FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
        HMODULE module = GetModuleHandleW(L"ftd2xx.dll");
        if (module == nullptr) {
            missing_ = "the backend loaded no ftd2xx.dll (FT_ListDevices answered " + std::to_string(listed) +
                       "); the stand-in driver DLL for rigs belongs beside this executable";
            return false;
        }
        const bool all =
            look_up(module, "tarvo_rig_start", start_) && look_up(module, "tarvo_rig_line_send", line_send_) &&
            look_up(module, "tarvo_rig_host_bytes", host_bytes_) && look_up(module, "tarvo_rig_unplug", unplug_) &&
            look_up(module, "tarvo_rig_rts_asserted", rts_asserted_);
        if (!all) missing_ = "the ftd2xx.dll beside this executable has no rig controls (not the stand-in for rigs)";
        return all;
    }

    bool looked_up_ = false;
    std::string missing_;
    decltype(&tarvo_rig_start) start_ = nullptr;
    decltype(&tarvo_rig_line_send) line_send_ = nullptr;
    decltype(&tarvo_rig_host_bytes) host_bytes_ = nullptr;
    decltype(&tarvo_rig_unplug) unplug_ = nullptr;
    decltype(&tarvo_rig_rts_asserted) rts_asserted_ = nullptr;
};

}  // namespace

rig& the_rig() {
    static windows_rig instance;
    return instance;
}

}  // namespace contract
