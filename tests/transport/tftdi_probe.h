// Test access to a TFTDI's fields, and a fixture whose driver is the double.
#pragma once

#include <gtest/gtest.h>

#include "platform/os_services.h"
#include "platform/os_virtual_clock.h"
#include "tests/support/driver_double.h"
#include "transport/tftdi.h"

class TFTDIProbe : public TFTDI {
public:
    using TFTDI::description;
    using TFTDI::ftDevice;
    using TFTDI::lastWriteTick;
    using TFTDI::semaphore;
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver_double::reset();
        os_virtual_set_us(0);
    }
    void TearDown() override { driver_double::reset(); }
};

// The same with one adapter, "A1", already opened and configured; the log
// starts after the open.
class OpenTransportTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        driver_double::add_device("A1");
        ASSERT_EQ(0u, ftdi.open_by_index(0, 250000, 1000));
        driver_double::clear_log();
    }
    TFTDIProbe ftdi;
};
