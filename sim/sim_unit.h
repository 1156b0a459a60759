// The simulated Tarvo unit: its normal operation (raw boot command, Hamming
// boot and password frames), its reset, and its bootloader (block packets,
// flash, verification byte).
//
// The unit sees bytes one at a time, each at the moment its last bit arrives,
// and acts at exact times through timers; the wire (sim/sim_wire.h) asks it
// for the next timer and runs it when the world reaches that time.
//
// Receiving rules:
//  - Normal operation: the last 7 bytes received are compared with the raw
//    boot command; Hamming frames are collected from a start byte 0x81 (a new
//    0x81 starts a new frame) to 22 bytes and decoded. Frames that do not
//    decode, are not ASYNC, or carry another command are ignored; a boot
//    frame must carry the unit's address unless it accepts any.
//  - From the boot command until the ready byte is sent the unit starts its
//    bootloader and ignores what arrives.
//  - Bootloader: every 68 bytes received form a packet, whatever their value;
//    a packet with a bad start or end marker or a bad CRC is damaged and is
//    answered 0x55. Block k of the transfer is stored at flash offset 64 k.
//  - Resync: a packet or frame that is incomplete when no byte has come for
//    resync_gap_us (5 ms) is discarded when the next byte arrives, so a byte
//    lost on the line costs one packet, not every later one.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim_random.h"
#include "sim/sim_scenario.h"

// What the unit needs of the line it is wired to.
class SimUnitLine {
public:
    virtual ~SimUnitLine() = default;
    // Sends bytes from `at_us` on (or from when the unit's transmitter is
    // free); returns the time the last of them has arrived at the adapter.
    virtual uint64_t unit_send(const uint8_t* bytes, uint32_t count, uint64_t at_us) = 0;
    // Pulls the adapter out at `at_us`.
    virtual void unplug_adapter(uint64_t at_us) = 0;
    // The number of the adapter the line belongs to (for a fault hook).
    virtual uint32_t adapter_index() const { return 0; }
};

// Faults injected from outside at the points of a run (a fault campaign):
// the unit tells the hook each point it reaches, the simulated driver each
// call the host makes. One hook per process; see sim_set_fault_hook.
class SimFaultHook {
public:
    virtual ~SimFaultHook() = default;
    // Before each driver call of the host, before the world is brought up to
    // the clock: a hook that moves the virtual clock on here holds the host
    // off its core between its previous call and this one.
    virtual void host_call(const char* function) { (void)function; }
    // The unit behind `adapter` has reached `point` at `at_us` on the world's
    // clock (block: the block it stored). Called amid the world's events: the
    // hook acts through the unit and line calls that take a time
    // (sim/sim_control.h, "Faults from outside"), never through the driver.
    virtual void unit_point(uint32_t adapter, SimRaisePoint point, uint32_t block, uint64_t at_us) {
        (void)adapter;
        (void)point;
        (void)block;
        (void)at_us;
    }
};

// The hook in force; null: none (the default).
void sim_set_fault_hook(SimFaultHook* hook);
SimFaultHook* sim_fault_hook();

class SimUnit {
public:
    SimUnit(const SimUnitSetup& setup, uint64_t seed, SimUnitLine& line);

    // Raises the scenario's signal (SimUnitSetup::raise_signal) when the run
    // is at `point`, and tells the fault hook; the host's open calls it for
    // SimRaisePoint::open.
    void raise_at(SimRaisePoint point, uint64_t at_us, uint32_t block = 0);

    // Power: off, the unit hears and sends nothing and forgets what it was
    // doing; on again, it starts in normal operation when its firmware is
    // whole, and otherwise in its bootloader, which the boot command then
    // restarts (a protected bootloader survives a transfer that broke off).
    void set_power(bool on);
    bool powered() const { return powered_; }
    // The next send of the unit, after `skip` others, goes out with its first
    // byte changed to `byte`, or not at all with SIM_NO_BYTE.
    void fault_next_send(int byte, uint32_t skip);

    // A byte whose last bit arrived at `at_us`.
    void receive(uint8_t byte, uint64_t at_us);
    // Time of the earliest timer, or UINT64_MAX when none is pending.
    uint64_t next_timer_us() const;
    // Runs the earliest timer.
    void run_next_timer();

    void reset_asserted(uint64_t at_us);
    void reset_released(uint64_t at_us);
    // The host closed the adapter: junk without end stops.
    void host_closed();
    // A host write whose last byte arrives at `last_byte_us` (scripted unit).
    void host_wrote(uint64_t last_byte_us);

    SimUnitState state() const { return state_; }
    const SimUnitCounters& counters() const { return counters_; }
    // Erased (all 0xFF) until the bootloader stores a block.
    const std::vector<uint8_t>& flash() const;
    uint32_t blocks_stored() const { return blocks_stored_; }

private:
    enum class Action { send, ready, junk };
    struct Timer {
        uint64_t at_us;
        uint64_t order;
        Action action;
        std::vector<uint8_t> bytes;  // send: what to send
        bool then_boot;              // send: start the bootloader after it
        uint32_t junk_left;          // junk: bytes still to send; 0: without end
    };

    void schedule(uint64_t at_us, Action action, std::vector<uint8_t> bytes, bool then_boot, uint32_t junk_left = 0);
    // A stray byte at `at_us`, unless `byte` is SIM_NO_BYTE.
    void schedule_stray(int byte, uint64_t at_us);
    void drop_partials(uint64_t at_us);
    void receive_normal(uint8_t byte, uint64_t at_us);
    void receive_packet_byte(uint8_t byte, uint64_t at_us);
    void on_raw_command(uint64_t at_us);
    void on_frame(uint64_t at_us);
    void answer_boot_frame(const uint8_t* data, uint64_t at_us);
    void on_packet(uint64_t at_us);
    void enter_bootloader();
    std::vector<uint8_t> coded_frame(uint32_t type, const uint8_t* data) const;
    std::vector<uint8_t> junk(uint32_t count);
    // Scripted unit: the next count byte and the bytes it counts, sent at `at_us`.
    void send_script_chunk(uint64_t at_us);
    // The first fault still active for this block: of kind unplug, or of
    // any other kind. Counts its use.
    SimBlockFault* fault_for_block(uint32_t block, bool unplug);

    SimUnitSetup setup_;
    SimRandom junk_random_;
    SimUnitLine& line_;
    uint32_t blocks_;  // blocks the bootloader takes

    SimUnitState state_ = SimUnitState::normal;
    SimUnitCounters counters_;
    std::vector<Timer> timers_;
    uint64_t timer_order_ = 0;

    uint64_t last_byte_us_ = 0;
    bool have_last_byte_ = false;
    std::vector<uint8_t> raw_window_;  // last bytes, up to 7
    std::vector<uint8_t> frame_;       // Hamming frame being collected
    std::vector<uint8_t> packet_;      // block packet being collected

    // Made at the bootloader's start or when first asked for: a world of
    // many adapters whose units are never flashed keeps no flash for them.
    mutable std::vector<uint8_t> flash_;
    uint32_t blocks_stored_ = 0;
    std::vector<uint32_t> fault_used_;  // per block fault: times it has acted
    size_t script_position_ = 0;        // scripted unit: next script byte

    bool powered_ = true;
    // The firmware in the flash is whole: false from the bootloader's start
    // until it has verified a whole image.
    bool firmware_whole_ = true;
    int send_fault_byte_ = 0;
    uint32_t send_fault_skip_ = 0;
    bool send_fault_armed_ = false;
    // Applies an armed send fault to `bytes`; false when they are not to be sent.
    bool apply_send_fault(std::vector<uint8_t>& bytes);
};
