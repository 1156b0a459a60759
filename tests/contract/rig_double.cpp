// Contract rig of the driver test double (tests/support/driver_double.*) on
// the virtual clock: the rig scripts the double's devices and received bytes.
#include <string>
#include <vector>

#include "platform/os_services.h"
#include "tests/contract/contract_rig.h"
#include "tests/support/driver_double.h"

namespace contract {
namespace {

namespace dd = driver_double;

// With a start position of 0, rfind can match only at index 0, so the rest of the text is never
// searched.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

class double_rig : public rig {
public:
    std::string name() const override { return "the test double"; }

    std::string cannot(power p) const override {
        if (p == power::hold_writes) return "the double takes every byte at once, so a write never backs up";
        return "";
    }

    std::string differs(const std::string& clause) const override {
        if (starts_with(clause, "AReadTimeOutOfZeroWaitsWithoutLimit")) {
            return "its world is closed: with no byte still to come, a read without time-out ends at once "
                   "instead of hanging";
        }
        if (starts_with(clause, "ATransmitPurge")) {
            return "written bytes are taken at once, so a transmit purge has nothing to drop";
        }
        return "";
    }

    std::vector<adapter_texts> start(const std::vector<adapter_texts>& wanted) override {
        // Clears the double before the adds, so that the scripted devices are not mixed with those
        // of an earlier start.
        dd::reset();
        for (const adapter_texts& a : wanted) dd::add_device(a.serial, a.description);
        return wanted;
    }

    void stop() override { dd::reset(); }

    // The double's devices share one receive queue; the suite talks to one at a time.
    void far_send(size_t, const bytes& data, uint32_t after_ms) override {
        // The double wants an absolute time in microseconds: 5 ms asked at tick 2000 gives 7000.
        // The cast comes before the multiplication because a 32-bit product would wrap from
        // 4294968 ms on.
        dd::feed_at(os_tick_us() + static_cast<uint64_t>(after_ms) * 1000u, data);
    }

    // Ignores both the index and the count, so the caller gets whatever the double has recorded.
    bytes far_received(size_t, size_t) override { return dd::written(); }

    // Needs no write through the handle: the bytes are fed with no delay and also returned, for
    // comparison with what is read.
    bytes far_answer(size_t index, FT_HANDLE) override {
        const bytes answer = {0x3C, 0xA5, 0x0F, 0x96};
        far_send(index, answer, 0);
        return answer;
    }

    void hold_writes(size_t) override {}

    void unplug(size_t index, uint32_t after_ms) override {
        dd::unplug_at(static_cast<int>(index), os_tick_us() + static_cast<uint64_t>(after_ms) * 1000u);
    }

    bool rts_asserted(size_t index, FT_HANDLE) override { return dd::rts_asserted(static_cast<int>(index)); }
};

}  // namespace

// The rig is built on the first call and shared by later ones; it has no fields, as its state
// lives in the double.
rig& the_rig() {
    static double_rig instance;
    return instance;
}

}  // namespace contract
