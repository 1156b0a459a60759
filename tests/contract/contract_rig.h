// A rig: what the contract suite needs of a backend's surroundings. The
// suite (contract_suite.cpp) is one source; every backend has a rig source
// of its own that says how an adapter is attached, how bytes get onto the far
// side of its line, how it is pulled out and what of it can be seen. An
// executable links the suite, one rig and the backend that rig belongs to.
//
// This header and the suite use nothing but standard C++, GoogleTest, the
// driver interface and the clock of platform/os_services.h, so that the same
// suite builds for every platform; whatever is particular to a platform
// lives in its rig.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ftdi_driver.h"

namespace contract {

using bytes = std::vector<uint8_t>;

// The texts an adapter is listed with.
struct adapter_texts {
    std::string serial;
    std::string description;
};

// What a clause may need beyond an attached adapter. A rig that lacks one
// says why, and the clauses that need it are recorded as "cannot be shown
// here" for that backend.
enum class power {
    attached,         // an adapter to talk to at all
    choose_adapters,  // how many adapters are attached (none too) and their texts
    far_send,         // chosen bytes from the far side, at once or later
    far_receive,      // the bytes that reached the far side
    hold_writes,      // a far side that takes nothing, so that writes back up
    see_rts,          // the state of the RTS line
    unplug,           // pulling an adapter out, also while a call waits
    foreign_handles,  // closed and never-issued handles handed to the driver
    refuse_rates,     // an adapter that refuses a rate it cannot make
    exact_latency,    // the latency timer read back as it was set
};

class rig {
public:
    virtual ~rig() = default;

    // The backend and its surroundings, for the test output.
    virtual std::string name() const = 0;
    // "" when the rig has the power; otherwise why not, in a sentence.
    virtual std::string cannot(power p) const = 0;
    // How the backend meets a clause in a way of its own that the contract
    // allows; "" when it meets it the common way. Clauses are named by
    // their test names.
    virtual std::string differs(const std::string& clause) const = 0;

    // A fresh world for one test with these adapters attached. A rig that
    // cannot choose adapters keeps the ones it has. Returns the adapters
    // as the driver lists them, in order.
    virtual std::vector<adapter_texts> start(const std::vector<adapter_texts>& wanted) = 0;
    // The end of the test; every handle has been closed. Cancels what is
    // still to happen on the far side and attaches what was pulled out.
    virtual void stop() = 0;

    // The far side of adapter `index` sends `data` after `after_ms`.
    virtual void far_send(size_t index, const bytes& data, uint32_t after_ms) = 0;
    // What reached the far side of adapter `index` since start, waiting a
    // second at most for `count` bytes.
    virtual bytes far_received(size_t index, size_t count) = 0;
    // Makes the far side send bytes, in whatever way it needs: a far side
    // that only answers is asked through `handle`, which is open and
    // configured with the programme's settings. Returns the bytes that will
    // arrive.
    virtual bytes far_answer(size_t index, FT_HANDLE handle) = 0;
    // The far side of adapter `index` stops taking bytes.
    virtual void hold_writes(size_t index) = 0;
    // Adapter `index` goes away after `after_ms`.
    virtual void unplug(size_t index, uint32_t after_ms) = 0;
    // Whether RTS of adapter `index`, opened as `handle`, is asserted.
    virtual bool rts_asserted(size_t index, FT_HANDLE handle) = 0;
};

// The rig this executable was linked with.
rig& the_rig();

}  // namespace contract
