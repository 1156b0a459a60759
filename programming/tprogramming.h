// TProgramming: the programming engine. Through its bases it is also the
// Hamming link and the transport to the unit.
#pragma once

#include <cstdint>
#include <cstdio>

#include "hamming/hamming_link.h"
#include "status/printf_like.h"

using progress_callback_t = void (*)(int32_t percentage);

class TProgramming : public TDeviceHamming {
public:
    explicit TProgramming(int32_t mode);
    ~TProgramming() override;

    uint32_t LoadData(const uint8_t* source, uint32_t length);  // may throw E_ERROR_CODES
    uint32_t LoadFile(const char* path);
    void FreeImage();
    uint32_t GetImageSize() const { return image_size; }
    const uint8_t* GetImage() const { return image; }
    // How often the bootloader asked for a block again in the last transfer.
    uint32_t GetResendCount() const { return resend_count; }
    // Where the last transfer got to: the blocks the image makes (0 until
    // the transfer began) and how many of them the bootloader acknowledged.
    uint32_t GetBlockCount() const { return block_count; }
    uint32_t GetBlocksSent() const { return blocks_sent; }

    virtual uint32_t goto_bootloader();
    uint32_t ProgramStart(int32_t unit_address);

    // Bootloader entry steps.
    uint32_t reset_unit_hw();
    uint32_t SendCommandBoot();
    uint32_t ReceiveAnswerBoot();
    uint32_t SendCommandBoot_Hamming();

    // Block transfer.
    uint32_t SendFirmware(const uint8_t* data, uint32_t length);
    static uint16_t calc_crc16(const uint8_t* bytes, int32_t count);

    static constexpr uint32_t STATUS_TEXT_SIZE = 512;

protected:
    int32_t mode;  // as given to the constructor; only hw_reset (mode 1) is read from it
    uint16_t unit_address;
    bool hw_reset;

public:
    progress_callback_t progress_callback;
    char status_text[STATUS_TEXT_SIZE];

protected:
    uint8_t* image;
    uint32_t image_size;
    uint32_t resend_count = 0;
    uint32_t block_count = 0;
    uint32_t blocks_sent = 0;
    // The ready byte came in behind the raw answer and was taken with the
    // bytes after it: the ready wait has nothing left to wait for.
    bool ready_byte_taken = false;

private:
    void set_status_text(const char* format, ...) TARVO_PRINTF_LIKE(2, 3);
    void append_status_text(const char* text);
};

[[noreturn]] void throw_allocation_error();
// Size of an open file in bytes, or -1 when it cannot be determined.
int64_t file_size(FILE* file);
