// Exchange of Hamming frames with a unit over the transport.
#pragma once

#include <cstdint>

#include "transport/tftdi.h"

class THamming : public virtual TFTDI {
public:
    THamming() = default;
    ~THamming() override = default;

    uint32_t SendFrame(const uint8_t* data, uint32_t type, bool wait);
    uint32_t SendFrame(const uint8_t* data, bool wait);  // ASYNC

    // Toolkit (the flashing run never calls these): a frame the unit sends
    // of its own accord, for tools and tests built on this class.
    uint32_t ReceiveFrame(uint8_t* data, int32_t* type);
    uint32_t ReceiveFrame(uint8_t* data);

protected:
    // Reads one byte at a time until FRAME_START, then the 21 further bytes.
    uint32_t receive_raw_frame(uint8_t* frame);
};

// Unit commands built on SendFrame. Toolkit: the flashing run sends none of
// them (it enters the bootloader through the boot commands of
// programming/); kept for tools and tests built on this class.
class TDeviceHamming : public THamming {
public:
    TDeviceHamming() = default;
    ~TDeviceHamming() override = default;

    static constexpr uint32_t PASSWORD_SIZE = 15;
    // password: 15 bytes, or null for the default password of the build.
    uint32_t SendPassword(const uint8_t* password, uint16_t value);
};

// The build's default password (TARVO_DEFAULT_PASSWORD), 15 bytes; toolkit,
// for SendPassword.
const uint8_t* default_password();
