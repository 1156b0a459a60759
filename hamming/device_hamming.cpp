// TDeviceHamming: unit commands built on the frame exchange.
#include <array>
#include <cstring>

#include "hamming/frame_codec.h"
#include "hamming/hamming_link.h"
#include "platform/os_services.h"
#include "status/status_codes.h"

#ifndef TARVO_DEFAULT_PASSWORD_HEX
#error "TARVO_DEFAULT_PASSWORD_HEX (30 hex digits) must be set by the build"
#endif

namespace {

constexpr uint8_t COMMAND_PASSWORD1 = 0x10;  // PASSWORD2 and PASSWORD3 follow it
constexpr uint32_t PASSWORD_FRAMES = 3;
constexpr uint32_t PASSWORD_BYTES_PER_FRAME = 5;
// Pause after each acknowledged password frame.
constexpr uint32_t PASSWORD_PAUSE_MS = 5;

// The two counts must cover the password exactly, 3 * 5 = 15, because SendPassword copies that
// many bytes from the pointer without a length check.
static_assert(PASSWORD_FRAMES * PASSWORD_BYTES_PER_FRAME == TDeviceHamming::PASSWORD_SIZE);
// sizeof counts the literal's closing NUL, so 30 digits give 2 * 15 + 1 = 31.
static_assert(sizeof(TARVO_DEFAULT_PASSWORD_HEX) == 2 * TDeviceHamming::PASSWORD_SIZE + 1,
              "TARVO_DEFAULT_PASSWORD_HEX must be 30 hex digits");

// Reaching the throw is not allowed in a constant expression, so a wrong digit in the build
// setting stops compilation instead of raising an exception at run time.
constexpr uint8_t hex_digit_value(char digit) {
    if (digit >= '0' && digit <= '9') return static_cast<uint8_t>(digit - '0');
    if (digit >= 'a' && digit <= 'f') return static_cast<uint8_t>(digit - 'a' + 10);
    if (digit >= 'A' && digit <= 'F') return static_cast<uint8_t>(digit - 'A' + 10);
    throw "TARVO_DEFAULT_PASSWORD_HEX holds a character that is not a hex digit";
}

// The build setting, decoded while compiling.
constexpr std::array<uint8_t, TDeviceHamming::PASSWORD_SIZE> decode_password(const char* hex) {
    std::array<uint8_t, TDeviceHamming::PASSWORD_SIZE> bytes{};
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        // The first digit of each pair is the high nibble: "4F" gives 4 << 4 | 15 = 0x4F.
        bytes[i] = static_cast<uint8_t>(hex_digit_value(hex[2 * i]) << 4 | hex_digit_value(hex[2 * i + 1]));
    }
    return bytes;
}

constexpr std::array<uint8_t, TDeviceHamming::PASSWORD_SIZE> DEFAULT_PASSWORD =
    decode_password(TARVO_DEFAULT_PASSWORD_HEX);

}  // namespace

const uint8_t* default_password() { return DEFAULT_PASSWORD.data(); }

// Three ASYNC frames, each waiting for its acknowledgement: the command code,
// `value` low byte first, and five bytes of the password.
uint32_t TDeviceHamming::SendPassword(const uint8_t* password, uint16_t value) {
    // A caller's own password must hold 15 readable bytes.
    if (password == nullptr) password = default_password();
    for (uint32_t k = 0; k < PASSWORD_FRAMES; ++k) {
        uint8_t data[HAMMING_DATA_SIZE] = {};
        data[0] = static_cast<uint8_t>(COMMAND_PASSWORD1 + k);
        data[1] = static_cast<uint8_t>(value & 0xFF);
        data[2] = static_cast<uint8_t>(value >> 8);
        // The copy fills the frame's last five data bytes; k = 2 takes password bytes 10 to 14.
        std::memcpy(data + 3, password + PASSWORD_BYTES_PER_FRAME * k, PASSWORD_BYTES_PER_FRAME);
        // With waiting on, VX_OK means that the unit echoed this frame in an ACK. Any other status
        // ends the sequence, and the remaining password frames are not sent.
        const uint32_t status = SendFrame(data, true);
        if (status != VX_OK) return status;
        os_sleep_ms(PASSWORD_PAUSE_MS);
    }
    return VX_OK;
}
