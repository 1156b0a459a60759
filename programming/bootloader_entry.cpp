// Bringing the unit into its bootloader: by an RTS reset, or by the raw boot
// command with the Hamming boot frame as the fallback; then the ready byte.
#include <cstring>

#include "hamming/frame_codec.h"
#include "programming/boot_commands.h"
#include "programming/tprogramming.h"
#include "status/diagnostics.h"
#include "status/status_codes.h"
#include "status/trace.h"

uint32_t TProgramming::goto_bootloader() {
    (void)purge();
    ready_byte_taken = false;

    if (hw_reset) {
        set_status_text("reset_unit_hw:");
        const uint32_t status = reset_unit_hw();
        if (status != VX_OK) return status;
    } else {
        set_status_text("SendCommandBoot()");
        bool entered = false;
        if (SendCommandBoot() == VX_OK) {
            append_status_text(" > ReceiveAnswerBoot");
            entered = (ReceiveAnswerBoot() == VX_OK);
        }
        if (!entered) {
            ready_byte_taken = false;
            os_sleep_ms(10);
            trace(4, "\n\npre SendCommandBoot_Hamming(), posle 10 ms FTDI BUFF= %d\n\n", available());
            append_status_text(" ... SendCommandBoot_Hamming()");
            const uint32_t status = SendCommandBoot_Hamming();
            if (status != VX_OK) return status;
        }
    }

    set_status_text("wait for 0x03: error");
    uint8_t ready = BOOT_READY;
    if (ready_byte_taken) {
        trace(4, "wait for 0x03: taken behind the answer");
    } else {
        const uint32_t status = read(&ready, 1);
        if (status != VX_OK) return status;
    }
    if (ready != BOOT_READY) {
        set_status_text("0x03 not arrived, >>[0x%02X]", ready);
        trace(2, "%s", status_text);
    }
    set_status_text("goto_bootloader - OK !");
    return VX_OK;
}

uint32_t TProgramming::reset_unit_hw() {
    if (!hw_reset) return VX_OK;
    uint32_t status = set_rts(true);
    if (status != VX_OK) return status;
    os_sleep_ms(100);
    status = set_rts(false);
    if (status != VX_OK) return status;
    os_sleep_ms(1);
    return VX_OK;
}

uint32_t TProgramming::SendCommandBoot() {
    const uint32_t purged = purge();
    if (purged != VX_OK) return purged;
    const uint32_t status = write(BOOT_COMMAND.data(), BOOT_CMD_SIZE);
    if (trace_on(4)) trace(4, "%s", status_message(status, "SendCommandBoot(): WR"));
    return status;
}

uint32_t TProgramming::ReceiveAnswerBoot() {
    os_sleep_ms(20);
    trace(4, "available= %d | BOOT_CMD_SIZE= %d", available(), static_cast<int>(BOOT_CMD_SIZE));

    uint8_t answer[BOOT_CMD_SIZE] = {};
    const uint32_t status = read(answer, BOOT_CMD_SIZE);
    if (status != VX_OK) {
        if (trace_on(4)) trace(4, "%s", status_message(status, "SendCommandBoot(): RD"));
        return status;
    }

    const bool matches = std::memcmp(answer, BOOT_ANSWER_1.data(), BOOT_CMD_SIZE) == 0 ||
                         std::memcmp(answer, BOOT_ANSWER_2.data(), BOOT_CMD_SIZE) == 0;
    set_status_text("OK= %s | Rx= %s", matches ? "OK" : "FALSE", hex_dump(answer, BOOT_CMD_SIZE, 0));

    // Whatever else arrived with the answer is read and dropped, a bounded
    // piece at a time, so the next read starts clean. A host that ran late
    // (held off its core for longer than the unit's ready delay) finds the
    // ready byte already here, behind the answer: that one is not stray, it
    // is the ready byte, and the ready wait takes it as such.
    const int32_t waiting = available();
    if (waiting > 0) {
        uint8_t scratch[256];
        uint32_t left = static_cast<uint32_t>(waiting);
        while (left > 0) {
            const uint32_t piece = left < sizeof scratch ? left : static_cast<uint32_t>(sizeof scratch);
            if (read(scratch, piece) != VX_OK) break;
            if (matches && std::memchr(scratch, BOOT_READY, piece) != nullptr) ready_byte_taken = true;
            left -= piece;
        }
        if (trace_on(4)) trace(4, "AFTER READ : available= %d | Rx= %s", waiting, hex_dump(answer, BOOT_CMD_SIZE, 0));
        if (ready_byte_taken) trace(4, "AFTER READ : ready byte 0x03 among them");
    }
    trace(4, "%s", status_text);
    return matches ? VX_OK : CMD_RESPONSE_UNKNOWN_COMMAND;
}

uint32_t TProgramming::SendCommandBoot_Hamming() {
    const uint32_t purged = purge();
    if (purged != VX_OK) return purged;

    const uint8_t data[HAMMING_DATA_SIZE] = {BOOT_FRAME_COMMAND,
                                             static_cast<uint8_t>(unit_address & 0xFF),
                                             static_cast<uint8_t>(unit_address >> 8),
                                             0,
                                             0,
                                             0,
                                             0,
                                             0};
    const uint32_t sent = SendFrame(data, false);
    if (trace_on(1)) trace(1, "SendCommandBoot_Hamming() write= %s", status_name(sent));

    // Answer loop: only 0x03, 0x55, a frame or 0xBB end it; other bytes are
    // dropped, and every read is bounded by the read time-out.
    for (;;) {
        uint8_t byte = 0;
        uint32_t status = read(&byte, 1);
        if (status != VX_OK) return status;
        switch (byte) {
            case BOOT_READY:
            case ACK_RESEND: return VX_OK;
            case FRAME_START: {
                uint8_t frame[HAMMING_FRAME_SIZE] = {FRAME_START};
                status = read(frame + 1, HAMMING_FRAME_SIZE - 1);
                if (status != VX_OK) return status;
                uint8_t answer[HAMMING_DATA_SIZE] = {};
                int32_t type = FRAME_TYPE_UNKNOWN;
                status = DecodeFrame(frame, answer, &type);
                if (status != VX_OK) return status;
                if (type != static_cast<int32_t>(ACK) || answer[0] != BOOT_FRAME_COMMAND) return ERR_COMMAND_RESPONSE;
                return VX_OK;
            }
            case ACK_BREAK: trace(2, "BOOTLOADER BREAK / END"); return CMD_RESPONSE_COMMAND_FAILED;
            default: break;
        }
    }
}
