// A minimal host for the simulator tests: it talks to the simulated adapter
// through the driver calls directly, the way the programme configures and
// uses a real one, so each test reads like bytes on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ftdi_driver.h"
#include "platform/os_services.h"
#include "sim/sim_control.h"
#include "sim/sim_crc16.h"
#include "tests/support/boot_frames.h"

using Bytes = std::vector<uint8_t>;

// 0x5A, the block, its CRC-16 high byte first, 0xA5.
inline Bytes block_packet(const uint8_t* block) {
    Bytes p(68);
    p[0] = 0x5A;
    for (int i = 0; i < 64; ++i) p[1 + i] = block[i];
    const uint16_t crc = sim_crc16(block, 64);
    p[65] = static_cast<uint8_t>(crc >> 8);
    p[66] = static_cast<uint8_t>(crc & 0xFF);
    p[67] = 0xA5;
    return p;
}

inline std::string hex(const Bytes& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", v);
        s += b;
    }
    return s;
}

inline SimScenario scenario_from(const char* text) {
    SimScenario s;
    std::string error;
    EXPECT_TRUE(sim_scenario_from_text(text, &s, &error)) << text << ": " << error;
    return s;
}

class SimHost {
public:
    FT_HANDLE handle = nullptr;

    // Opens device `index` with the programme's link settings.
    void open(int index = 0) {
        ASSERT_EQ(FT_Open(index, &handle), FT_OK);
        ASSERT_EQ(FT_SetBaudRate(handle, 250000), FT_OK);
        ASSERT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
        ASSERT_EQ(FT_SetFlowControl(handle, FT_FLOW_NONE, 0, 0), FT_OK);
        ASSERT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK);
        ASSERT_EQ(FT_SetTimeouts(handle, 1000, 100), FT_OK);
    }

    void write(const Bytes& bytes) {
        uint32_t written = 0;
        ASSERT_EQ(FT_Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), FT_OK);
        ASSERT_EQ(written, bytes.size());
    }

    // What one FT_Read of `count` bytes delivers (fewer after the time-out).
    Bytes read(uint32_t count) {
        Bytes bytes(count);
        uint32_t got = 0;
        EXPECT_EQ(FT_Read(handle, bytes.data(), count, &got), FT_OK);
        bytes.resize(got);
        return bytes;
    }

    uint32_t available() {
        uint32_t n = 0;
        EXPECT_EQ(FT_GetQueueStatus(handle, &n), FT_OK);
        return n;
    }

    void purge() { ASSERT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK); }

    // The hardware-reset way into the bootloader, up to its ready byte.
    void reset_into_bootloader() {
        ASSERT_EQ(FT_SetRts(handle), FT_OK);
        os_sleep_ms(100);
        ASSERT_EQ(FT_ClrRts(handle), FT_OK);
        ASSERT_EQ(read(1), Bytes{0x03});
    }
};
