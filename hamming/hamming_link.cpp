// THamming: sending a Hamming frame to a unit and checking its
// acknowledgement, and receiving a frame from it.
#include <cstring>

#include "hamming/frame_codec.h"
#include "hamming/hamming_link.h"
#include "platform/os_services.h"
#include "status/status_codes.h"

namespace {
// Pause between writing a frame and the first read of the unit's answer.
constexpr uint32_t ANSWER_PAUSE_MS = 2;
}  // namespace

uint32_t THamming::SendFrame(const uint8_t* data, uint32_t type, bool wait) {
    if (data == nullptr) return NULL_POINTER;
    if (ftHandle == nullptr) return NO_FTDI_COMM_DEVICES;
    if (!device_present()) return NO_FTDI_COMM_DEVICES_OPENED;

    uint8_t frame[HAMMING_FRAME_SIZE] = {};
    CodeFrame(type, data, frame);
    (void)purge();  // no earlier byte may pass for the answer
    uint32_t status = write(frame, HAMMING_FRAME_SIZE);
    if (status != VX_OK) return status;
    if (!wait) return VX_OK;

    os_sleep_ms(ANSWER_PAUSE_MS);
    uint8_t answer[HAMMING_FRAME_SIZE] = {};
    status = receive_raw_frame(answer);
    if (status != VX_OK) return status;

    // The unit acknowledges with an ACK frame that echoes the 8 data bytes.
    uint8_t echoed[HAMMING_DATA_SIZE] = {};
    status = DecodeFrame(answer, echoed);
    if (status != VX_OK) return status;
    if (answer[1] != FRAME_TYPE_BYTE_ACK) return VX_HAMMING_NOT_ACK;
    return std::memcmp(echoed, data, HAMMING_DATA_SIZE) == 0 ? static_cast<uint32_t>(VX_OK)
                                                             : static_cast<uint32_t>(VX_HAMMING_WRONG_ACK);
}

uint32_t THamming::SendFrame(const uint8_t* data, bool wait) { return SendFrame(data, ASYNC, wait); }

uint32_t THamming::ReceiveFrame(uint8_t* data, int32_t* type) {
    uint8_t frame[HAMMING_FRAME_SIZE] = {};
    const uint32_t status = receive_raw_frame(frame);
    if (status != VX_OK) return status;
    // Set before decoding, so that it tells the type also of a frame that fails.
    if (type != nullptr) *type = GetFrameType(frame);
    return DecodeFrame(frame, data);
}

uint32_t THamming::ReceiveFrame(uint8_t* data) { return ReceiveFrame(data, nullptr); }

// Bytes before the start byte are dropped one by one; the hunt ends with the
// start byte or with the first read that fails or runs into its time-out.
uint32_t THamming::receive_raw_frame(uint8_t* frame) {
    do {
        const uint32_t status = read(frame, 1);
        if (status != VX_OK) return status;
    } while (frame[0] != FRAME_START);
    return read(frame + 1, HAMMING_FRAME_SIZE - 1);
}
