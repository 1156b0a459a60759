// The simulated world as data: the scenario that describes it (its
// adapters, the wire between them and the host, the unit behind each and
// what that unit does wrong) and what the world records (the state and
// counters of a unit, the events on the wire). The lowest files of the
// simulator (the unit, the wire, the transcript, a byte stream) include
// this alone; the world itself and its control are sim/sim_control.h, which
// also describes the wire and unit models that these keys set up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/firmware.h"

// ---- Scenario ---------------------------------------------------------------

// A scripted failure of one driver function on one adapter.
struct SimCallFault {
    std::string function;     // "FT_Open", "FT_SetBaudRate", "FT_Write", ...
    uint32_t status = 0;      // the FT_STATUS the call returns instead of its work
    uint32_t first_call = 0;  // 1-based number of the call that fails first; 0: every call
    uint32_t calls = 1;       // how many calls from first_call fail; 0: all of them
};

// What FT_Open and FT_OpenEx hand back for a device whose open "succeeds".
enum class SimOpenHandle { normal, null, all_ones };

// The unit's answer to the raw boot command.
enum class SimRawAnswer {
    answer1,  // DE 06 ED 00 00 00 3C; the unit starts its bootloader
    answer2,  // AC 06 CA 00 g1 g2 check; the unit starts its bootloader
    none,     // the unit ignores the raw command (it knows only Hamming frames)
    custom,   // raw_answer_bytes; the unit stays in normal operation
};

// The unit's answer to the Hamming boot frame.
enum class SimHammingAnswer {
    ack,                // an ACK frame that echoes the 8 data bytes
    byte_03,            // the single byte 0x03
    byte_55,            // the single byte 0x55
    byte_bb,            // the single byte 0xBB; the unit does not start its bootloader
    reply_frame,        // a REPLY frame with the same data
    ack_other_command,  // an ACK frame whose first data byte is ack_command
    none,               // no answer; the unit does not start its bootloader
    junk,               // junk_bytes junk bytes (0: without end) and nothing else
};

enum class SimBlockFaultKind {
    resend,        // answer 0x55 `times` times (0: every time); the block is not stored
    break_off,     // answer 0xBB; the bootloader ends
    wrong_answer,  // answer `answer` instead of 0xAA; the block is stored
    ready_answer,  // answer 0x03 instead of 0xAA; the block is stored
    no_answer,     // no answer the first time the packet arrives; not stored
    unplug,        // the adapter disappears when the packet has arrived
};

struct SimBlockFault {
    SimBlockFaultKind kind = SimBlockFaultKind::resend;
    uint32_t block = 0;  // the block the unit expects next (0-based)
    uint8_t answer = 0;  // wrong_answer only
    uint32_t times = 1;  // resend only; 0: every time
    // resend only: every time until this file exists (a test holds a run at
    // a block while it acts, and lets it go on by making the file).
    std::string until_file;
};

// Where a run is when the simulation raises a signal in it (SimUnitSetup).
enum class SimRaisePoint {
    none,
    open,     // the host opens the adapter wired to the unit
    boot,     // the unit takes the raw boot command
    answer,   // the unit has sent its answer to the boot command (raw or Hamming)
    hamming,  // the unit takes the Hamming boot frame
    ready,    // the unit has sent its ready byte
    block,    // the unit has stored block raise_block
    verify,   // the unit has stored the last block; the host waits for the verification byte
};

constexpr int SIM_NO_BYTE = -1;    // ready_byte / verify_byte: send nothing
constexpr int SIM_AUTO_BYTE = -2;  // verify_byte: 0xDD when the flash is whole, else 0xEE
constexpr int32_t SIM_ANY_ADDRESS = -1;

struct SimUnitSetup {
    bool silent = false;  // a unit that never sends anything
    // Bus address a Hamming boot frame must carry; SIM_ANY_ADDRESS accepts
    // every address. The raw boot command carries none and always counts.
    int32_t address = SIM_ANY_ADDRESS;

    SimRawAnswer raw_answer = SimRawAnswer::answer1;
    std::vector<uint8_t> raw_answer_bytes;  // SimRawAnswer::custom

    SimHammingAnswer hamming_answer = SimHammingAnswer::ack;
    uint8_t ack_command = 0x1D;        // SimHammingAnswer::ack_other_command
    uint32_t junk_before_ack = 0;      // junk bytes sent in front of the answer
    uint32_t junk_bytes = 0;           // SimHammingAnswer::junk; 0: without end
    uint32_t junk_interval_us = 1000;  // pace of junk without end

    int ready_byte = 0x03;            // or SIM_NO_BYTE, or another byte
    int verify_byte = SIM_AUTO_BYTE;  // or SIM_NO_BYTE, or a given byte

    // A stray byte the unit sends late, stray_..._us after it has finished
    // sending its answer to the boot command (raw or Hamming) or its ready
    // byte; SIM_NO_BYTE: none.
    int stray_after_answer = SIM_NO_BYTE;
    uint32_t stray_after_answer_us = 0;
    int stray_after_ready = SIM_NO_BYTE;
    uint32_t stray_after_ready_us = 0;

    std::vector<SimBlockFault> block_faults;

    // The image the unit expects (default: the one compiled into the
    // programme); the CRC-16 of the flash is compared with its CRC-16 after
    // the last block. Null: no comparison (the flash counts as whole).
    const uint8_t* expected_image = firmware_image;
    uint32_t expected_image_size = firmware_image_size;
    // Number of blocks the bootloader takes; 0: the expected image's size
    // divided by 64, rounded up (981 for the programme's image), or 981 when
    // there is no expected image.
    uint32_t blocks = 0;

    // Delays of the unit. The host reads the 7-byte raw answer 20 ms after
    // its command and then clears what else has arrived; the ready byte must
    // arrive after that clean-up, so it comes ready_delay_us after the unit
    // has finished sending its answer (default 5 ms + 50 ms: readable about
    // 57 ms after the command, well clear of the host's 20 ms).
    uint32_t raw_answer_delay_us = 5000;      // last command byte -> raw answer
    uint32_t hamming_answer_delay_us = 1000;  // last frame byte -> answer
    uint32_t ready_delay_us = 50000;          // end of answer / RTS released -> ready byte
    uint32_t flash_write_us = 0;              // last packet byte -> answer of a stored block
    // A packet or frame that stays incomplete while no byte comes for this
    // long is discarded, so a lost byte cannot desynchronise the unit.
    uint32_t resync_gap_us = 5000;
    uint32_t baud = 250000;  // the unit's line speed (8N1)

    // A signal raised in the flashing process itself at a point of its run,
    // as an operator's Ctrl-C or a kill arrives there; 0: none.
    int raise_signal = 0;
    SimRaisePoint raise_point = SimRaisePoint::none;
    uint32_t raise_block = 0;  // SimRaisePoint::block

    // A unit that ignores the protocol and answers from a script instead.
    // After each host write (when its last byte has arrived) and after each
    // release of RTS it takes the next script byte as a count: its low 7 bits
    // say how many of the script bytes that follow it are sent 1 ms later
    // (fewer when the script ends; 0 sends nothing). When its top bit is set,
    // the next script byte is a count too, for a piece sent 50 ms after the
    // one before, and so on. Once the script is used up the unit is silent,
    // so every wait of the host for it ends in a read time-out.
    bool scripted = false;
    std::vector<uint8_t> scripted_answers;
};

constexpr int32_t SIM_LATENCY_ADAPTER = -1;  // latency: the adapter's latency timer

// How far FT_Purge and FT_ResetDevice reach into what the unit has sent.
enum class SimPurgeReach {
    chip,  // what has arrived at the adapter, readable or not: the vendor's driver
    host,  // only what is readable now: tcflush on Linux, which never reaches the chip's FIFO
};

struct SimAdapter {
    std::string serial_number;  // empty: "SIM0000n" for adapter n - 1
    std::string description;    // empty: "USB Serial Cable Sim"
    std::string location;       // its USB place; empty: "1-1.n" for adapter n - 1
    SimOpenHandle open_handle = SimOpenHandle::normal;
    // The number of its COM port, as the Windows driver library tells it;
    // 0: 3 + the adapter's number (COM3, COM4, ...); -1: it has none.
    int32_t com_port = 0;
    std::vector<SimCallFault> faults;
    // Another programme that holds the adapter's port, as the port service
    // reports it (name and process number); empty: none. The driver's calls
    // are not affected: it plays a holder that takes no lock.
    std::string held_by_name;
    uint32_t held_by_pid = 0;
    // When the adapter is plugged in and pulled out, in microseconds on the
    // world's clock (sim/sim_control.h: a child run of a gang continues its
    // parent's); appear_us 0: there from the start; leave_us 0: never pulled.
    uint64_t appear_us = 0;
    uint64_t leave_us = 0;
    // For so long after it is plugged in, its port may not be opened yet, as
    // while the system has not given a new device node its group: opens fail
    // with FT_DEVICE_NOT_OPENED and the port service reports no_permission.
    uint64_t settle_us = 0;
    // A unit of its own behind this adapter. Without one the adapter has the
    // scenario's unit when it is the unit's adapter, or when every adapter
    // has a unit (see SimScenario).
    std::optional<SimUnitSetup> unit;
};

// A serial port of another maker's chip beside the adapters: what a search
// that finds no FTDI adapter tells of.
struct SimForeignPort {
    std::string path;    // "/dev/ttyACM0"
    std::string driver;  // "cdc_acm"; "" when none is bound
    uint16_t usb_vendor = 0;
    uint16_t usb_product = 0;
};

struct SimScenario {
    std::vector<SimAdapter> adapters = std::vector<SimAdapter>(1);  // empty: no device
    uint32_t unit_adapter = 0;                                      // which adapter the unit is wired to
    bool unit_on_every_adapter = false;                             // a unit, set up as `unit`, behind every adapter
    uint32_t list_status = 0;                                       // FT_ListDevices fails with this when not 0
    bool unit_present = true;                                       // false: no unit on any adapter
    SimUnitSetup unit;

    bool wire_timing = true;
    int32_t latency_ms = SIM_LATENCY_ADAPTER;  // or a fixed value; 0: off
    double noise_ber_to_unit = 0.0;            // bit-error rate host -> unit
    double noise_ber_to_host = 0.0;            // bit-error rate unit -> host
    uint64_t seed = 1;                         // of the noise and the junk bytes
    SimPurgeReach purge_reach = SimPurgeReach::chip;
    std::vector<SimForeignPort> foreign_ports;
    // Not 0: a fault drawn at random, seeded by this, for one unit of each
    // gang (a station's soak); see sim_scenario_with_drawn_fault (sim/sim_control.h).
    uint64_t draw_seed = 0;
};

// A healthy unit on one adapter, the programme's image expected, wire timing
// at the rate the host sets, the adapter's latency.
SimScenario sim_default_scenario();

// Parses the scenario text: comma-separated key=value items applied in order
// to the default scenario. Returns false (and a reason in *error when given)
// for an unknown key or a bad value; *scenario is then left in an unknown state.
//
//   adapters=N              number of adapters (0: no device)
//   unit_adapter=I          adapter the unit is wired to
//   units=one|each          each: a unit behind every adapter, each set up by
//                           the unit keys below (a copy each)
//   unit=present|absent     absent: no unit behind any adapter
//   list_fail=S             FT_ListDevices fails with status S
//   wire=on|off             wire timing
//   foreign_port=NAME/DRIVER/VVVV:PPPP  a serial port /dev/NAME of another
//                           maker's chip (USB ids in hex; DRIVER may be empty)
//   latency=adapter|off|MS  readable delay after arrival
//   purge_reach=chip|host   what a purge drops: all that has arrived at the
//                           adapter (chip), or only what is readable (host)
//   noise_ber=X             bit-error rate both ways (also noise_ber_to_unit,
//                           noise_ber_to_host)
//   seed=N
//   draw=N                  not 0: a fault drawn for one unit of each gang, seeded by N
//   silent=yes|no
//   address=any|N
//   raw_answer=1|2|none|HH:HH:...       custom bytes: unit stays in normal operation
//   hamming_answer=ack|03|55|BB|reply|none|ack_cmd:HH|junk:N|junk:forever
//   junk_before_ack=N
//   ready=HH|none           ready byte
//   verify=auto|none|HH     verification byte
//   stray_after_answer=HH:US  a stray byte US microseconds after the boot answer
//   stray_after_ready=HH:US   a stray byte US microseconds after the ready byte
//   blocks=N
//   image=programme|none    the image the unit expects
//   resend_block=K:N|K:forever      break_block=K     wrong_answer_block=K:HH
//   ready_answer_block=K    no_answer_block=K         unplug_block=K
//   raise=SIGNAL@open|boot|answer|hamming|ready|block:K|verify   SIGINT,
//                            SIGTERM or SIGHUP raised in the flashing process
//                            at that point of its run; SIGSTOP stops it there
//   raw_answer_delay_us, hamming_answer_delay_us, ready_delay_us,
//   flash_write_us, resync_gap_us, junk_interval_us, unit_baud = N
// Adapter keys, for adapter 0 or, with a prefix "aI.", for adapter I (the
// list grows to hold it):
//   serial=TEXT  description=TEXT  open_handle=normal|null|ones
//   com_port=N|none          its COM port number, 1 to 255 (default: 3 + I)
//   location=TEXT            its USB place, as --list shows it (default: 1-1.N, N = I + 1)
//   held_by=NAME:PID         the port service reports the port busy, held by
//                            programme NAME with process number PID
//   appear=SECONDS           the adapter is plugged in then (before: not listed)
//   leave=SECONDS            the adapter is pulled out then (after appear=)
//   settle=SECONDS           for so long after it is plugged in, its port may
//                            not be opened (no permission yet)
//   fail=FUNCTION:S[@K[xN]]  the K-th call (1-based) and N - 1 further calls
//                            of FUNCTION fail with S; without @: every call;
//                            xN with N 0: every call from the K-th on
// A unit key with the prefix "aI." puts a unit of its own behind adapter I:
// the unit that the keys without prefix set up, changed by every "aI." unit
// key, wherever those stand in the text. "adapters=4,units=each,a2.break_block=5"
// is four healthy units of which the third breaks off at block 5.
// Bytes (HH) are hexadecimal, every other number decimal (X: floating point).
// Example: "raw_answer=2,resend_block=7:1,noise_ber=1e-4,seed=3".
bool sim_scenario_from_text(const char* text, SimScenario* scenario, std::string* error = nullptr);

// The first item of a scenario text that describes the simulated adapters or
// the wire model between adapter and host rather than the unit and its line
// (adapters, unit_adapter, units, unit, list_fail, wire, latency, serial,
// description, open_handle, com_port, fail, and every "aI." key); empty when there is
// none. A unit that speaks over a byte stream has no simulated adapter and
// refuses such items.
std::string sim_scenario_adapter_item(const char* text);

// ---- What the world records ----------------------------------------------------

enum class SimUnitState { normal, held_in_reset, starting, bootloader };

struct SimUnitCounters {
    uint32_t raw_commands = 0;          // raw boot commands recognised
    uint32_t hamming_frames = 0;        // frames decoded without error
    uint32_t bad_frames = 0;            // frames that did not decode
    uint32_t packets = 0;               // complete packets received by the bootloader
    uint32_t packets_accepted = 0;      // blocks stored
    uint32_t packets_acknowledged = 0;  // packets answered 0xAA (a stored block may be answered otherwise)
    uint32_t resends_asked = 0;         // 0x55 answers, damaged packets included
    uint32_t damaged_packets = 0;       // bad markers or CRC
    uint32_t discarded_partials = 0;    // incomplete packets or frames dropped after a gap
    uint32_t bootloader_starts = 0;
    bool verified = false;     // the verification byte has been sent
    uint8_t verification = 0;  // ...and was this byte
};

enum class SimEventKind { host_bytes, unit_bytes, purge, reset, rts_on, rts_off, open, close, unplug, plug };

struct SimWireEvent {
    uint64_t time_us = 0;  // since the world started
    uint32_t adapter = 0;
    SimEventKind kind = SimEventKind::host_bytes;
    // host_bytes, unit_bytes: the bytes as the far end received them, and per
    // byte the bits that line noise flipped (empty when none).
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> flipped;
    bool lost = false;  // bytes that nobody heard (no unit, or line settings differ)
};

struct SimTranscriptOptions {
    bool timestamps = true;
    // Runs of accepted packets (purge, a 68-byte packet, the answer AA)
    // become one line each: "981 x (purge, host> 5A .. A5, unit> AA)".
    bool summarise_packets = false;
};
