// The block transfer: the image in acknowledged 68-byte packets, then the
// bootloader's verification byte.
#include <cstring>

#include "programming/boot_commands.h"
#include "programming/tprogramming.h"
#include "status/diagnostics.h"
#include "status/status_codes.h"
#include "status/trace.h"

// A null pointer or a count of zero or less gives 0xFFFF, the same value that is handed to crc16
// as its start. The test comes before the cast, which would turn a negative count into a huge
// length.
uint16_t TProgramming::calc_crc16(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0) return 0xFFFF;
    return crc16(bytes, static_cast<uint32_t>(count), 0xFFFF);
}

// Only the low 16 bits of the address are kept (0x12345 becomes 0x2345), and they are stored
// before goto_bootloader because its Hamming fallback sends them. The counters are cleared ahead
// of the early returns, so a failed entry reports 0 blocks instead of the previous transfer's.
uint32_t TProgramming::ProgramStart(int32_t address) {
    unit_address = static_cast<uint16_t>(static_cast<uint32_t>(address) & 0xFFFF);
    block_count = 0;
    blocks_sent = 0;
    if (image_size == 0 || image == nullptr) return FILE_EMPTY;
    const uint32_t status = goto_bootloader();
    if (status != VX_OK) return status;
    return SendFirmware(image, image_size);
}

uint32_t TProgramming::SendFirmware(const uint8_t* data, uint32_t length) {
    if (data == nullptr) return NULL_POINTER;
    if (length == 0) return FILE_EMPTY;

    const uint64_t t0 = os_tick_ms();
    resend_count = 0;
    // Rounds up without adding to length, which could overflow near the 32-bit limit: 130 bytes
    // make 2 full blocks and 1 short one, n = 3.
    const uint32_t n = length / BLOCK_SIZE + (length % BLOCK_SIZE != 0 ? 1 : 0);
    block_count = n;
    blocks_sent = 0;
    // The product is 64-bit because i * 100 can pass 32 bits for a very large image; n is at least
    // 1 here, since a zero length has returned.
    const auto percent = [n](uint32_t i) { return static_cast<int32_t>(static_cast<uint64_t>(i) * 100 / n); };

    if (progress_callback != nullptr) progress_callback(0);

    uint8_t packet[PACKET_SIZE];
    uint32_t i = 0;
    while (i < n) {
        os_sleep_ms(1);
        if (progress_callback != nullptr) progress_callback(percent(i));

        // Block i starts at i * 64; a short last block is filled with erased
        // flash, never with bytes from past the image.
        const uint64_t offset = static_cast<uint64_t>(i) * BLOCK_SIZE;
        const uint64_t left = length - offset;
        // With 130 bytes, block 2 starts at 128: left is 2, take is 2, and 62 filler bytes follow.
        const uint32_t take = left < BLOCK_SIZE ? static_cast<uint32_t>(left) : BLOCK_SIZE;
        packet[0] = PACKET_START;
        std::memcpy(packet + 1, data + offset, take);
        std::memset(packet + 1 + take, BLOCK_FILL, BLOCK_SIZE - take);
        // The check covers all 64 data bytes, filler included, but not the start byte; it travels
        // high byte first.
        const uint16_t check = calc_crc16(packet + 1, BLOCK_SIZE);
        packet[65] = static_cast<uint8_t>(check >> 8);
        packet[66] = static_cast<uint8_t>(check & 0xFF);
        packet[67] = PACKET_END;

        (void)purge();

        for (;;) {  // send step; repeated at once on a resend request
            trace(2, "[%3d / %3d] Prebacivanje paketa u toku... ", static_cast<int>(i), static_cast<int>(n));
            uint32_t status = write(packet, PACKET_SIZE);
            if (status != VX_OK) {
                set_status_text("[%d / %d] Block  not sent.", static_cast<int>(i), static_cast<int>(n));
                return status;
            }
            uint8_t answer = 0;
            status = read(&answer, 1);
            if (status != VX_OK) {
                set_status_text("[%d / %d] No ACK.", static_cast<int>(i), static_cast<int>(n));
                return status;
            }
            // For block 0 a ready byte counts as the acknowledgement too.
            if (answer == ACK_NEXT || (answer == BOOT_READY && i == 0)) break;
            if (answer == ACK_RESEND) {
                ++resend_count;
                continue;
            }
            if (answer == ACK_BREAK) {
                set_status_text("[%d / %d] Communication break !", static_cast<int>(i), static_cast<int>(n));
                return CMD_RESPONSE_UNSUCCESS;
            }
            // Any other answer, 0x03 after a later block included. A byte
            // from the unit reaches the operator's text only when printable.
            const char shown = (answer >= 0x20 && answer <= 0x7E) ? static_cast<char>(answer) : '.';
            set_status_text("[%d / %d]: Wrong ACK: %c | %d | 0x%X", static_cast<int>(i), static_cast<int>(n), shown,
                            static_cast<int>(answer), static_cast<unsigned>(answer));
            return ERR_COMMAND_RESPONSE;
        }
        ++i;
        // Counts acknowledged blocks only: a return while block 5 is under way leaves 5, for
        // blocks 0 to 4.
        blocks_sent = i;
    }

    if (progress_callback != nullptr) progress_callback(percent(i));

    uint8_t verification = 0;
    const uint32_t status = read(&verification, 1);
    if (status != VX_OK) {
        set_status_text("Error: no verification code !");
        return status;
    }
    // All blocks may be acknowledged and the transfer still fail here, so blocks_sent equal to
    // block_count does not prove success.
    const uint32_t result = verification == VERIFY_OK ? VX_OK : ERR_CHECKSUM;

    const uint64_t elapsed = os_tick_ms() - t0;
    // Whole seconds, rounded down: 125999 ms shows as 2:05. A failed verification gets this text
    // too; only the returned status tells them apart.
    set_status_text("\n\nElapsed time= %d:%02d", static_cast<int>(elapsed / 60000),
                    static_cast<int>((elapsed / 1000) % 60));
    return result;
}
