// Control of the simulated adapters and the simulated Tarvo unit behind them.
//
// The simulated backend (tarvo_driver_sim) implements every call of
// platform/ftdi_driver.h against a world of simulated adapters; one of them
// is wired to a simulated unit, or each of them to a unit of its own. Tests
// and the demo describe that world with a SimScenario (sim/sim_scenario.h:
// a plain struct whose defaults are a healthy unit on one adapter), start it
// with sim_reset, let the programme talk to it through the driver calls,
// and then look at what happened: the unit's flash and counters, and a
// transcript of everything on the wire.
//
// The same unit, with the same scenario keys and transcript, also speaks over
// a real byte stream (a socket, a pseudo-terminal, a serial port): see
// sim/unit_stream.h and the tarvo-unit programme.
//
// The simulation is single-threaded and event-driven, so a run is exactly
// repeatable. A world belongs to one thread: a process that flashes several
// units at once runs each flashing run in a process of its own, and each of
// them has a world of its own. Nothing happens in the background: every driver call first
// brings the world up to os_tick_us(), processing every due event in time
// order. A read that has to wait processes the unit's events ahead of the
// clock, each at its own timestamp, and then sleeps once, until its bytes
// become readable or its time-out ends. Time therefore comes from the linked
// clock: on the virtual clock (tests) waiting costs no wall time, on the real
// clock (the demo) it is real.
//
// Wire model, per adapter:
//  - A byte takes 10 bit times on the serial line (8N1): 40 us at 250000
//    baud, rounded up to whole microseconds at other rates. A host write at
//    time t puts its bytes on the line at once, one after the other, behind
//    whatever the host sent earlier that is still on its way; each byte
//    reaches the unit when its last bit has arrived.
//  - The unit answers (after its own delays) with bytes that take their wire
//    time back to the adapter. A byte that has arrived at the adapter becomes
//    readable by the host `latency` later (the adapter's latency timer, 16 ms
//    until the host sets it; the host sets 2 ms).
//  - How far FT_Purge (and FT_ResetDevice) reach is the scenario's
//    purge_reach: chip (the default), as the vendor's library purges, or
//    host, as the driver contract has it for the Linux backend
//    (platform/ftdi_driver.h). Bytes still on the line survive either way;
//    bytes the host wrote are on the line at once, so a transmit purge
//    drops nothing.
//  - Modem lines: RTS is released at open and at close, as the contract
//    has it; a unit held in reset by RTS starts its bootloader when the host
//    closes the adapter. DTR is not wired to the unit.
//  - Line noise flips data bits of bytes on the line with a given bit-error
//    rate per direction, from a generator seeded by the scenario.
//  - When the adapter's baud rate or framing differs from the unit's
//    (250000, 8N1), neither side hears the other.
//  - Wire timing and latency can each be switched off; with both off every
//    byte arrives and is readable at the moment it is sent.
//
// Unit model (see sim/sim_unit.h for the details of its protocol):
//  - In normal operation it answers the raw boot command, the Hamming boot
//    frame addressed to it and the password frames; after the boot command
//    it starts its bootloader, which sends the ready byte.
//  - RTS asserted holds it in reset; RTS released starts its bootloader.
//  - Its bootloader takes 68-byte block packets, answers each with one byte,
//    keeps what it wrote to its flash and sends the verification byte after
//    the last block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_scenario.h"

// ---- The world ------------------------------------------------------------

// Starts a new world: the virtual clock (when linked) goes back to 0, every
// adapter is closed and plugged in, the unit is in normal operation with an
// erased flash, the transcript is empty. Handles of the old world are refused.
void sim_reset(const SimScenario& scenario);

// The scenario in force (after sim_reset, or read from the environment
// variable TARVO_SIM_SCENARIO at the first driver call).
const SimScenario& sim_scenario();

// Brings the world up to os_tick_us(); driver calls do this themselves.
void sim_advance();

// Pulls adapter `adapter` out: later calls on its handle fail, it leaves the list.
void sim_unplug(uint32_t adapter);
// The same at `at_us` on the world's clock (at once when that has passed); a
// read waiting then ends at that moment.
void sim_unplug_at(uint32_t adapter, uint64_t at_us);

// ---- Faults from outside ----------------------------------------------------------
// For a fault campaign, with the hook of sim/sim_unit.h (SimFaultHook), which
// is told every point the unit reaches and every driver call of the host.
// These act at once, at the time given, and do not bring the world up to the
// clock, so a hook may call them amid the world's events.

// The unit behind the adapter loses its power (silent, forgets what it was
// doing) or gets it back (SimUnit::set_power).
void sim_fault_power(uint32_t adapter, bool on);
// The adapter is pulled out, or plugged in again after that.
void sim_fault_unplug(uint32_t adapter, uint64_t at_us);
void sim_fault_replug(uint32_t adapter, uint64_t at_us);
// Every byte on the adapter's line whose last bit falls within the time is damaged.
void sim_fault_noise_burst(uint32_t adapter, uint64_t from_us, uint64_t until_us);
// The unit's next send, after `skip` others, has its first byte changed to
// `byte`, or is not sent with SIM_NO_BYTE.
void sim_fault_next_send(uint32_t adapter, int byte, uint32_t skip = 0);
// Whether a handle is open on the adapter.
bool sim_adapter_open(uint32_t adapter);

// The scenario with draw number `draw` applied: one of its adapters, drawn
// from draw_seed and `draw`, gets a unit with one fault (a break, a missing
// or wrong answer, resends, no ready byte, no power, a wrong verification
// byte or the adapter pulled out, at a drawn block). A world set up from the
// environment with draw= set hands a new draw number to the processes it
// starts at every listing of the adapters (TARVO_SIM_DRAW), so each gang of
// a station has one fault of its own; such a process's world applies it.
SimScenario sim_scenario_with_drawn_fault(const SimScenario& scenario, uint64_t draw);

// ---- The far end of a line ------------------------------------------------------
// For tests of the driver calls themselves, usually with unit=absent: the
// test plays the far end of an adapter's line.

// The far end of adapter `adapter`'s line sends `bytes` from `at_us` on the
// world's clock (not before now), behind what it is still sending, with the
// line's wire time and the adapter's latency; the host hears them only while
// the adapter is open with the unit's line settings (250000 baud, 8N1).
void sim_line_send(uint32_t adapter, const std::vector<uint8_t>& bytes, uint64_t at_us);
// Whether the adapter holds RTS asserted.
bool sim_rts_asserted(uint32_t adapter);

// The setup of the unit behind adapter `adapter` in a scenario, or null when
// no unit is wired to it.
const SimUnitSetup* sim_unit_setup(const SimScenario& scenario, uint32_t adapter);

// ---- The unit ----------------------------------------------------------------

// The unit behind the scenario's unit adapter, or with an adapter given the
// unit behind that adapter. Without a unit there: normal, no counts, no flash.
SimUnitState sim_unit_state();
SimUnitState sim_unit_state(uint32_t adapter);
SimUnitCounters sim_unit_counters();
SimUnitCounters sim_unit_counters(uint32_t adapter);
// The unit's flash: blocks * 64 bytes, 0xFF where nothing was written.
const std::vector<uint8_t>& sim_unit_flash();
const std::vector<uint8_t>& sim_unit_flash(uint32_t adapter);
uint32_t sim_unit_blocks_stored();
uint32_t sim_unit_blocks_stored(uint32_t adapter);

// ---- Transcript ------------------------------------------------------------

// Every event in time order. Host bytes carry the time of the write, unit
// bytes the time the unit began sending them.
const std::vector<SimWireEvent>& sim_transcript_events();

// One line per event:
//   "   0.000000 host> 55 06 AA 00 00 00 7E"
//   "   0.005280 unit> DE 06 ED 00 00 00 3C"
//   "   0.020000 purge"            also "purge rx", "purge tx", "reset",
//   "   0.130000 rts on"           "rts off", "open", "close", "unplug", "plug"
// Time in seconds with microseconds. A byte damaged by noise is followed by
// '*'; bytes nobody heard end in " (lost)". With several adapters each line
// names its adapter after the time: "[1] host> ...".
std::string sim_transcript_text(const SimTranscriptOptions& options = SimTranscriptOptions{});
// Writes sim_transcript_text to a file; false when it cannot be written.
bool sim_transcript_write(const char* path, const SimTranscriptOptions& options = SimTranscriptOptions{});

// At the first driver call without an earlier sim_reset, the backend reads
// TARVO_SIM_SCENARIO (scenario text; empty or unset: the default scenario; a
// text that does not parse is reported on standard error and leaves no
// device) and, when TARVO_SIM_TRANSCRIPT names a file, writes the transcript
// there when the process exits (without such a file such a world keeps no
// transcript); when TARVO_SIM_FLASH names a file, the unit's
// flash goes there byte for byte at the same time: the flash of the unit
// behind the adapter the process opened last, or when that has none the
// scenario's unit. A "{serial}" in either name stands for the serial number
// of that adapter ("none" when it opened none), so that runs on several
// adapters at once, each a process of its own, write files of their own.
