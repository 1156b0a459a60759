// The simulated unit's protocol engine.
#include "sim/sim_unit.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>

#include "hamming/frame_codec.h"
#include "sim/sim_crc16.h"

#ifndef TARVO_BOOT_GUARD_HEX
#error "TARVO_BOOT_GUARD_HEX (the boot guard) must be set by the build: link tarvo_boot_guard"
#endif

namespace {

using seven_bytes = std::array<uint8_t, 7>;

// The unit's own copy of the raw boot command and its answers. The boot
// guard is the build setting TARVO_BOOT_GUARD, first byte = first two digits.
constexpr uint8_t GUARD_FIRST = static_cast<uint8_t>((TARVO_BOOT_GUARD_HEX >> 8) & 0xFF);
constexpr uint8_t GUARD_SECOND = static_cast<uint8_t>(TARVO_BOOT_GUARD_HEX & 0xFF);

// Check byte: XOR of bytes 0 to 5, plus 7, modulo 256.
constexpr seven_bytes checked(seven_bytes bytes) {
    uint8_t x = 0;
    for (int i = 0; i < 6; ++i) x = static_cast<uint8_t>(x ^ bytes[i]);
    // The seventh byte passed in is only a placeholder and is overwritten. For RAW_ANSWER_1, DE ^
    // 06 ^ ED is 35, and adding 7 gives 3C; the cast drops any carry.
    bytes[6] = static_cast<uint8_t>(x + 7);
    return bytes;
}

constexpr seven_bytes RAW_BOOT_COMMAND = checked({0x55, 0x06, 0xAA, 0x00, GUARD_FIRST, GUARD_SECOND, 0});
constexpr seven_bytes RAW_ANSWER_1 = checked({0xDE, 0x06, 0xED, 0x00, 0x00, 0x00, 0});
constexpr seven_bytes RAW_ANSWER_2 = checked({0xAC, 0x06, 0xCA, 0x00, GUARD_FIRST, GUARD_SECOND, 0});

constexpr uint8_t CMD_BOOT = 0x1C;
constexpr uint8_t CMD_PASSWORD1 = 0x10;
constexpr uint8_t CMD_PASSWORD3 = 0x12;

constexpr uint8_t BYTE_READY = 0x03;
constexpr uint8_t BYTE_NEXT = 0xAA;
constexpr uint8_t BYTE_RESEND = 0x55;
constexpr uint8_t BYTE_BREAK = 0xBB;
constexpr uint8_t BYTE_VERIFY_OK = 0xDD;
constexpr uint8_t BYTE_VERIFY_BAD = 0xEE;

constexpr uint32_t BLOCK_SIZE = 64;
// One start marker, 64 data bytes, two CRC bytes and one end marker make 68.
constexpr uint32_t PACKET_SIZE = 68;
constexpr uint8_t PACKET_START = 0x5A;
constexpr uint8_t PACKET_END = 0xA5;
constexpr uint32_t DEFAULT_BLOCKS = 981;

constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

SimFaultHook* fault_hook = nullptr;

// Scripted unit: last byte of a host write -> first piece; piece -> next piece.
constexpr uint64_t SCRIPT_ANSWER_DELAY_US = 1000;
constexpr uint64_t SCRIPT_PIECE_GAP_US = 50000;
// The low seven bits of a count byte give the length of the piece, the top bit says that another
// piece follows without waiting for the host: 0x83 is three bytes and then more.
constexpr uint8_t SCRIPT_COUNT_MASK = 0x7F;
constexpr uint8_t SCRIPT_MORE = 0x80;

}  // namespace

// The pointer is borrowed and nothing here deletes it, so the hook must outlive its use or be
// replaced by null first.
void sim_set_fault_hook(SimFaultHook* hook) { fault_hook = hook; }
SimFaultHook* sim_fault_hook() { return fault_hook; }

SimUnit::SimUnit(const SimUnitSetup& setup, uint64_t seed, SimUnitLine& line)
    : setup_(setup), junk_random_(seed), line_(line) {
    // An explicit block count wins over the size of the expected image, and the default applies
    // when neither is given.
    if (setup_.blocks != 0) {
        blocks_ = setup_.blocks;
    } else if (setup_.expected_image != nullptr && setup_.expected_image_size != 0) {
        // Rounds up so that a partly filled last block counts: 100 bytes give (100 + 63) / 64 = 2
        // blocks.
        blocks_ = (setup_.expected_image_size + BLOCK_SIZE - 1) / BLOCK_SIZE;
    } else {
        blocks_ = DEFAULT_BLOCKS;
    }
    // Runs parallel to block_faults by index; fault_for_block() relies on both having the same
    // length.
    fault_used_.assign(setup_.block_faults.size(), 0);
    if (setup_.junk_interval_us == 0) setup_.junk_interval_us = 1;  // junk without end must advance time
}

const std::vector<uint8_t>& SimUnit::flash() const {
    // A const reader may be the first to need the flash, which is why flash_ is mutable.
    // on_packet() does not come through here; it relies on enter_bootloader() having sized the
    // buffer.
    if (flash_.empty()) flash_.assign(static_cast<size_t>(blocks_) * BLOCK_SIZE, 0xFF);
    return flash_;
}

// ---- Timers -------------------------------------------------------------------

void SimUnit::schedule(uint64_t at_us, Action action, std::vector<uint8_t> bytes, bool then_boot, uint32_t junk_left) {
    if (!powered_) return;
    // The growing order number separates timers set for the same moment.
    timers_.push_back(Timer{at_us, timer_order_++, action, std::move(bytes), then_boot, junk_left});
}

uint64_t SimUnit::next_timer_us() const {
    uint64_t next = NEVER;
    for (const Timer& t : timers_) next = std::min(next, t.at_us);
    return next;
}

void SimUnit::run_next_timer() {
    if (timers_.empty()) return;
    // Timers due together run in the order they were scheduled. on_packet() depends on this: the
    // answer to the last block and the verification byte share one time, and the answer must go
    // first.
    auto earliest = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.at_us != b.at_us ? a.at_us < b.at_us : a.order < b.order;
    });
    // The timer is taken out before it acts, because the actions below schedule new timers and
    // that can move the vector's storage.
    Timer timer = std::move(*earliest);
    timers_.erase(earliest);

    switch (timer.action) {
        case Action::send: {
            // When a send fault suppresses the bytes, the timer's own time stands in for the end
            // of sending. A boot answer lost this way still starts the bootloader; only the host
            // misses it.
            const uint64_t done =
                apply_send_fault(timer.bytes)
                    ? line_.unit_send(timer.bytes.data(), static_cast<uint32_t>(timer.bytes.size()), timer.at_us)
                    : timer.at_us;
            // The bootloader's start-up time counts from the end of the answer.
            if (timer.then_boot) {
                schedule(done + setup_.ready_delay_us, Action::ready, {}, false);
                schedule_stray(setup_.stray_after_answer, done + setup_.stray_after_answer_us);
                raise_at(SimRaisePoint::answer, done);
            }
            break;
        }
        case Action::ready: {
            uint64_t done = timer.at_us;
            std::vector<uint8_t> ready;
            // Without a ready byte, or with one suppressed by a send fault, the unit still enters
            // its bootloader below, but the stray byte after it is left out.
            if (setup_.ready_byte != SIM_NO_BYTE) ready.push_back(static_cast<uint8_t>(setup_.ready_byte));
            if (!ready.empty() && apply_send_fault(ready)) {
                done = line_.unit_send(ready.data(), 1, timer.at_us);
                schedule_stray(setup_.stray_after_ready, done + setup_.stray_after_ready_us);
            }
            enter_bootloader();
            raise_at(SimRaisePoint::ready, done);
            break;
        }
        case Action::junk: {
            const std::vector<uint8_t> one = junk(1);
            const uint64_t done = line_.unit_send(one.data(), 1, timer.at_us);
            // junk_left of 1 marks the last byte and 0 means no end, so 0 is passed on unchanged
            // while other values count down: 3, 2, 1, stop.
            if (timer.junk_left != 1) {
                const uint32_t left = timer.junk_left == 0 ? 0 : timer.junk_left - 1;
                // The next byte waits for the line to finish this one as well as for the interval.
                // The constructor keeps the interval at 1 us or more, so junk without end cannot
                // hold the clock at one moment.
                schedule(std::max(done, timer.at_us + setup_.junk_interval_us), Action::junk, {}, false, left);
            }
            break;
        }
    }
}

void SimUnit::schedule_stray(int byte, uint64_t at_us) {
    // A stray byte travels as an ordinary send, so it also counts towards the skip of
    // fault_next_send() and can be the one that is hit.
    if (byte != SIM_NO_BYTE) schedule(at_us, Action::send, {static_cast<uint8_t>(byte)}, false);
}

// ---- Reset and host -----------------------------------------------------------

void SimUnit::reset_asserted(uint64_t at_us) {
    (void)at_us;
    if (setup_.scripted) return;
    // Answers still waiting are cancelled with the partial input. Flash and counters stay; the
    // flash is erased only when the bootloader starts.
    timers_.clear();
    raw_window_.clear();
    frame_.clear();
    packet_.clear();
    state_ = SimUnitState::held_in_reset;
}

void SimUnit::reset_released(uint64_t at_us) {
    if (!powered_) return;
    if (setup_.scripted) {
        // For a scripted unit a reset release is just another cue for the next part of the script,
        // like a host write.
        if (!setup_.silent) send_script_chunk(at_us + SCRIPT_ANSWER_DELAY_US);
        return;
    }
    // A release without a reset before it does nothing, so a repeated release cannot schedule a
    // second ready byte.
    if (state_ != SimUnitState::held_in_reset) return;
    state_ = SimUnitState::starting;
    // A silent unit stays in the starting state, where input is ignored, since no ready timer is
    // set to take it further.
    if (setup_.silent) return;
    schedule(at_us + setup_.ready_delay_us, Action::ready, {}, false);
}

void SimUnit::host_closed() {
    // Only junk without end is removed; answers and ready timers already scheduled still run after
    // the host has closed.
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [](const Timer& t) { return t.action == Action::junk && t.junk_left == 0; }),
                  timers_.end());
}

void SimUnit::host_wrote(uint64_t last_byte_us) {
    if (setup_.scripted && !setup_.silent) send_script_chunk(last_byte_us + SCRIPT_ANSWER_DELAY_US);
}

void SimUnit::send_script_chunk(uint64_t at_us) {
    const std::vector<uint8_t>& script = setup_.scripted_answers;
    // Every piece uses up at least its count byte, so a script of n bytes
    // makes at most n pieces.
    while (script_position_ < script.size()) {
        const uint8_t count = script[script_position_++];
        // A count that runs past the end of the script is cut to the bytes that are left.
        const size_t take = std::min<size_t>(count & SCRIPT_COUNT_MASK, script.size() - script_position_);
        const uint8_t* first = script.data() + script_position_;
        script_position_ += take;
        // A count of 0 sends nothing but still uses up its byte, so 0x00 leaves one host write
        // unanswered. The script 82 10 11 01 AA sends 10 11, then AA 50 ms later, and stops.
        if (take != 0) schedule(at_us, Action::send, std::vector<uint8_t>(first, first + take), false);
        if ((count & SCRIPT_MORE) == 0) break;
        at_us += SCRIPT_PIECE_GAP_US;
    }
}

bool SimUnit::apply_send_fault(std::vector<uint8_t>& bytes) {
    // An empty send passes without using up the skip count or the fault.
    if (!send_fault_armed_ || bytes.empty()) return true;
    if (send_fault_skip_ != 0) {
        --send_fault_skip_;
        return true;
    }
    // Disarmed before either outcome, so the fault acts on one send only. With a skip of 2, two
    // sends pass and the third is changed or dropped.
    send_fault_armed_ = false;
    // The whole send is dropped, not just its first byte.
    if (send_fault_byte_ == SIM_NO_BYTE) return false;
    bytes[0] = static_cast<uint8_t>(send_fault_byte_);
    return true;
}

void SimUnit::fault_next_send(int byte, uint32_t skip) {
    // A new call replaces a fault that is still armed, along with its skip count.
    send_fault_byte_ = byte;
    send_fault_skip_ = skip;
    send_fault_armed_ = true;
}

void SimUnit::set_power(bool on) {
    if (on == powered_) return;
    powered_ = on;
    // Cleared on both edges: nothing scheduled or half received survives a power change. An armed
    // send fault is dropped too, so it must be set after the power change it is meant to follow.
    timers_.clear();
    raw_window_.clear();
    frame_.clear();
    packet_.clear();
    have_last_byte_ = false;
    send_fault_armed_ = false;
    if (!on) return;
    // A unit whose transfer broke off comes up in its bootloader, which
    // takes the transfer from block 0 after the next boot command.
    state_ = firmware_whole_ ? SimUnitState::normal : SimUnitState::bootloader;
    // Only the position restarts here. Blocks already written stay in the flash until
    // enter_bootloader() erases it.
    blocks_stored_ = 0;
}

void SimUnit::enter_bootloader() {
    // Set together with the erase, so a power cut from here until a whole image has been accepted
    // brings the unit up in its bootloader.
    firmware_whole_ = false;
    state_ = SimUnitState::bootloader;
    ++counters_.bootloader_starts;
    packet_.clear();
    blocks_stored_ = 0;
    flash_.assign(static_cast<size_t>(blocks_) * BLOCK_SIZE, 0xFF);  // the bootloader erases before it writes
    // Fault counts start afresh with each bootloader start: a resend fault with times = 2 acts
    // twice in every transfer, not twice in all.
    std::fill(fault_used_.begin(), fault_used_.end(), 0);
}

// ---- Receiving --------------------------------------------------------------------

void SimUnit::drop_partials(uint64_t at_us) {
    // Bytes must arrive in time order, as the difference is unsigned. A gap exactly equal to
    // resync_gap_us still keeps the partial data; only a longer one drops it.
    if (have_last_byte_ && at_us - last_byte_us_ > setup_.resync_gap_us) {
        if (!frame_.empty() || !packet_.empty()) ++counters_.discarded_partials;
        frame_.clear();
        packet_.clear();
        raw_window_.clear();
    }
    last_byte_us_ = at_us;
    have_last_byte_ = true;
}

void SimUnit::receive(uint8_t byte, uint64_t at_us) {
    if (setup_.silent || setup_.scripted || !powered_) return;
    // Runs before the state is looked at, so a byte ignored during start-up still moves the time
    // from which the next gap is measured.
    drop_partials(at_us);
    switch (state_) {
        case SimUnitState::normal: receive_normal(byte, at_us); break;
        case SimUnitState::bootloader: receive_packet_byte(byte, at_us); break;
        case SimUnitState::held_in_reset:
        case SimUnitState::starting: break;
    }
}

void SimUnit::receive_normal(uint8_t byte, uint64_t at_us) {
    raw_window_.push_back(byte);
    // The window slides by one byte, so the command is found at any position in the stream, even
    // straight after noise.
    if (raw_window_.size() > RAW_BOOT_COMMAND.size()) raw_window_.erase(raw_window_.begin());
    if (raw_window_.size() == RAW_BOOT_COMMAND.size() &&
        std::equal(raw_window_.begin(), raw_window_.end(), RAW_BOOT_COMMAND.begin())) {
        raw_window_.clear();
        // The bytes of the raw command may also have been added to an open frame; that frame must
        // not go on collecting after the command.
        frame_.clear();
        on_raw_command(at_us);
        return;
    }

    if (byte == FRAME_START) {
        frame_.assign(1, byte);  // a start byte always begins a new frame
    } else if (!frame_.empty()) {
        frame_.push_back(byte);
        if (frame_.size() == HAMMING_FRAME_SIZE) {
            // on_frame() reads frame_ itself, so the frame is cleared only afterwards.
            on_frame(at_us);
            frame_.clear();
        }
    }
}

void SimUnit::raise_at(SimRaisePoint point, uint64_t at_us, uint32_t block) {
    // The hook hears of every point, before and regardless of the scenario's signal settings
    // below.
    if (fault_hook != nullptr) fault_hook->unit_point(line_.adapter_index(), point, block, at_us);
    if (setup_.raise_signal == 0 || setup_.raise_point != point) return;
    // The block number matters only for the block point; other points ignore raise_block.
    if (point == SimRaisePoint::block && block != setup_.raise_block) return;
    // A handler runs inside this call, so it sees the unit as the caller has left it so far. The
    // place of each raise_at() call among the state changes is therefore part of the behaviour.
    std::raise(setup_.raise_signal);
}

void SimUnit::on_raw_command(uint64_t at_us) {
    ++counters_.raw_commands;
    raise_at(SimRaisePoint::boot, at_us);
    const uint64_t answer_at = at_us + setup_.raw_answer_delay_us;
    switch (setup_.raw_answer) {
        case SimRawAnswer::answer1:
            schedule(answer_at, Action::send, std::vector<uint8_t>(RAW_ANSWER_1.begin(), RAW_ANSWER_1.end()), true);
            // The state changes at once, not when the answer goes out, so input during the answer
            // delay is already ignored. The last argument above makes the send timer schedule the
            // ready step.
            state_ = SimUnitState::starting;
            break;
        case SimRawAnswer::answer2:
            schedule(answer_at, Action::send, std::vector<uint8_t>(RAW_ANSWER_2.begin(), RAW_ANSWER_2.end()), true);
            state_ = SimUnitState::starting;
            break;
        case SimRawAnswer::custom:
            // A custom answer does not start the bootloader: the unit stays in the state it was in
            // and keeps listening.
            if (!setup_.raw_answer_bytes.empty()) schedule(answer_at, Action::send, setup_.raw_answer_bytes, false);
            break;
        case SimRawAnswer::none: break;
    }
}

std::vector<uint8_t> SimUnit::coded_frame(uint32_t type, const uint8_t* data) const {
    std::vector<uint8_t> frame(HAMMING_FRAME_SIZE);
    CodeFrame(type, data, frame.data());
    return frame;
}

std::vector<uint8_t> SimUnit::junk(uint32_t count) {
    // Junk never holds a byte that ends the host's wait for an answer.
    std::vector<uint8_t> bytes;
    bytes.reserve(count);
    while (bytes.size() < count) {
        const uint8_t b = static_cast<uint8_t>(junk_random_.next());
        // Rejected values are drawn again, so the result still has exactly count bytes.
        if (b == BYTE_READY || b == BYTE_RESEND || b == FRAME_START || b == BYTE_BREAK) continue;
        bytes.push_back(b);
    }
    return bytes;
}

void SimUnit::on_frame(uint64_t at_us) {
    uint8_t data[HAMMING_DATA_SIZE] = {};
    int32_t type = 0;
    // Any result other than 0 means the frame did not decode; it is counted and gets no answer.
    if (DecodeFrame(frame_.data(), data, &type) != 0) {
        ++counters_.bad_frames;
        return;
    }
    ++counters_.hamming_frames;
    if (type != static_cast<int32_t>(ASYNC)) return;

    const uint8_t command = data[0];
    if (command == CMD_BOOT) {
        // The address is sent low byte first: 34 12 is 0x1234.
        const int32_t address = data[1] | (data[2] << 8);
        if (setup_.address != SIM_ANY_ADDRESS && address != setup_.address) return;
        raise_at(SimRaisePoint::hamming, at_us);
        answer_boot_frame(data, at_us);
    } else if (command >= CMD_PASSWORD1 && command <= CMD_PASSWORD3) {
        schedule(at_us + setup_.hamming_answer_delay_us, Action::send, coded_frame(ACK, data), false);
    }
}

void SimUnit::answer_boot_frame(const uint8_t* data, uint64_t at_us) {
    const uint64_t answer_at = at_us + setup_.hamming_answer_delay_us;
    // The junk has the same due time as the answer but is scheduled first, so it goes out ahead of
    // it. It is a send of its own and counts towards an armed send fault.
    if (setup_.junk_before_ack != 0) schedule(answer_at, Action::send, junk(setup_.junk_before_ack), false);

    std::vector<uint8_t> answer;
    // Booting is the default even when the answer is an odd one; byte_bb clears the flag, and the
    // none and junk cases return before it is used.
    bool boots = true;
    switch (setup_.hamming_answer) {
        case SimHammingAnswer::ack: answer = coded_frame(ACK, data); break;
        case SimHammingAnswer::ack_other_command: {
            uint8_t other[HAMMING_DATA_SIZE];
            std::memcpy(other, data, sizeof other);
            other[0] = setup_.ack_command;
            answer = coded_frame(ACK, other);
            break;
        }
        case SimHammingAnswer::reply_frame: answer = coded_frame(REPLY, data); break;
        case SimHammingAnswer::byte_03: answer = {BYTE_READY}; break;
        case SimHammingAnswer::byte_55: answer = {BYTE_RESEND}; break;
        case SimHammingAnswer::byte_bb:
            answer = {BYTE_BREAK};
            boots = false;
            break;
        case SimHammingAnswer::none: return;
        case SimHammingAnswer::junk:
            if (setup_.junk_bytes == 0) {
                // Zero junk bytes asks for junk without end, sent one byte per timer until the
                // host closes, a reset or a power change.
                schedule(answer_at, Action::junk, {}, false, 0);
            } else {
                schedule(answer_at, Action::send, junk(setup_.junk_bytes), false);
            }
            return;
    }
    schedule(answer_at, Action::send, std::move(answer), boots);
    if (boots) state_ = SimUnitState::starting;
}

// ---- Bootloader -------------------------------------------------------------------

void SimUnit::receive_packet_byte(uint8_t byte, uint64_t at_us) {
    packet_.push_back(byte);
    // The bootloader also knows the raw boot command at the start of a packet
    // (a packet starts with 0x5A, the command with 0x55) and starts afresh,
    // as its unit's firmware answers it:
    // a unit left in its bootloader by a transfer that broke off is flashed
    // by the next run as it comes.
    if (packet_.size() == RAW_BOOT_COMMAND.size() &&
        std::equal(packet_.begin(), packet_.end(), RAW_BOOT_COMMAND.begin())) {
        packet_.clear();
        on_raw_command(at_us);
        return;
    }
    // So does it the Hamming boot frame (a frame starts with 0x81).
    if (packet_.front() == FRAME_START && packet_.size() == HAMMING_FRAME_SIZE) {
        // on_frame() decodes from frame_, so the bytes are handed over there. This path serves
        // both operating modes with the same address check and answers.
        frame_ = packet_;
        packet_.clear();
        on_frame(at_us);
        frame_.clear();
        return;
    }
    if (packet_.size() == PACKET_SIZE) {
        on_packet(at_us);
        packet_.clear();
    }
}

SimBlockFault* SimUnit::fault_for_block(uint32_t block, bool unplug) {
    for (size_t i = 0; i < setup_.block_faults.size(); ++i) {
        SimBlockFault& fault = setup_.block_faults[i];
        // The two sides must agree: with unplug set only unplug faults match, without it only the
        // others.
        if (fault.block != block || (fault.kind == SimBlockFaultKind::unplug) != unplug) continue;
        // A resend fault with times = 0 is not limited by count, and no_answer acts once. Any
        // fault with an until_file ends as soon as that file exists. With times = 2, the first two
        // whole packets for the block are refused and the third passes.
        const bool spent =
            (fault.kind == SimBlockFaultKind::resend && fault.times != 0 && fault_used_[i] >= fault.times) ||
            (fault.kind == SimBlockFaultKind::no_answer && fault_used_[i] >= 1) ||
            (!fault.until_file.empty() && std::filesystem::exists(fault.until_file));
        if (spent) continue;
        // Counted when the fault is handed out, so a call that gets a fault must also act on it.
        ++fault_used_[i];
        return &fault;
    }
    return nullptr;
}

void SimUnit::on_packet(uint64_t at_us) {
    ++counters_.packets;
    // Packets carry no block number; the count of stored blocks is the position. A packet that is
    // refused leaves it unchanged, so the repeat lands on the same block.
    const uint32_t block = blocks_stored_;

    const uint8_t* body = packet_.data() + 1;
    // The CRC follows the 64 data bytes, high byte first: 12 34 at positions 65 and 66 is 0x1234.
    const uint16_t crc = static_cast<uint16_t>((packet_[65] << 8) | packet_[66]);
    const bool damaged =
        packet_[0] != PACKET_START || packet_[PACKET_SIZE - 1] != PACKET_END || crc != sim_crc16(body, BLOCK_SIZE);

    // The adapter goes when the packet arrives, whatever its state; other
    // faults act on packets that arrived whole.
    if (fault_for_block(block, true) != nullptr) {
        line_.unplug_adapter(at_us);
        return;
    }
    if (damaged) {
        ++counters_.damaged_packets;
        ++counters_.resends_asked;
        schedule(at_us, Action::send, {BYTE_RESEND}, false);
        return;
    }
    // Looked up only after the damage check, so a packet spoilt on the line does not use up one of
    // the fault's turns.
    SimBlockFault* fault = fault_for_block(block, false);

    uint8_t answer = BYTE_NEXT;
    if (fault != nullptr) {
        switch (fault->kind) {
            case SimBlockFaultKind::resend:
                ++counters_.resends_asked;
                schedule(at_us, Action::send, {BYTE_RESEND}, false);
                return;
            case SimBlockFaultKind::break_off:
                schedule(at_us, Action::send, {BYTE_BREAK}, false);
                // firmware_whole_ stays false, so the unit listens as in normal operation now but
                // comes up in its bootloader after a power cycle.
                state_ = SimUnitState::normal;
                return;
            // The block is not stored, so a repeat of the packet is taken as the same block.
            case SimBlockFaultKind::no_answer: return;
            // Unlike the cases that return, this one still stores the block and moves on; only the
            // answer byte differs.
            case SimBlockFaultKind::wrong_answer: answer = fault->answer; break;
            case SimBlockFaultKind::ready_answer: answer = BYTE_READY; break;
            // Never chosen here, because the lookup above leaves unplug faults out; the case keeps
            // the switch complete.
            case SimBlockFaultKind::unplug: return;
        }
    }

    if (block >= blocks_) return;  // cannot happen: the bootloader ends after the last block
    std::memcpy(flash_.data() + static_cast<size_t>(block) * BLOCK_SIZE, body, BLOCK_SIZE);
    ++blocks_stored_;
    // Raised after the block is stored but before its answer is scheduled, so a signal or hook
    // acts while the host is still waiting.
    raise_at(SimRaisePoint::block, at_us, block);
    if (blocks_stored_ == blocks_) raise_at(SimRaisePoint::verify, at_us);
    ++counters_.packets_accepted;
    // A block stored under a wrong or ready answer counts as accepted but not as acknowledged.
    if (answer == BYTE_NEXT) ++counters_.packets_acknowledged;
    const uint64_t answer_at = at_us + setup_.flash_write_us;
    schedule(answer_at, Action::send, {answer}, false);

    if (blocks_stored_ < blocks_) return;
    // The whole image is in: the bootloader checks it and ends.
    state_ = SimUnitState::normal;
    bool whole = true;
    if (setup_.expected_image != nullptr && setup_.expected_image_size != 0) {
        const size_t size = std::min<size_t>(setup_.expected_image_size, flash_.size());
        // An image larger than the flash fails on size before either CRC is computed. Otherwise
        // only the image's own length is compared, so padding in the last block does not matter:
        // 100 of 128 bytes for a 100-byte image.
        whole = setup_.expected_image_size <= flash_.size() &&
                sim_crc16(flash_.data(), size) == sim_crc16(setup_.expected_image, setup_.expected_image_size);
    }
    // Without an expected image, any complete transfer counts as whole.
    firmware_whole_ = whole;
    int verification = setup_.verify_byte;
    // A fixed verify_byte changes only what the host is told; firmware_whole_ keeps the real
    // result.
    if (verification == SIM_AUTO_BYTE) verification = whole ? BYTE_VERIFY_OK : BYTE_VERIFY_BAD;
    if (verification != SIM_NO_BYTE) {
        counters_.verified = true;
        counters_.verification = static_cast<uint8_t>(verification);
        schedule(answer_at, Action::send, {static_cast<uint8_t>(verification)}, false);
    }
}
