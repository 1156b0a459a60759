// The simulated unit's bootloader and Hamming answers, and the adapter's
// scripted refusals, driven through the driver calls.
#include <cstring>

#include <gtest/gtest.h>

#include "firmware/firmware.h"
#include "hamming/frame_codec.h"
#include "sim/driver_sim_com_port.h"
#include "sim/sim_unit.h"
#include "tests/sim/sim_host.h"

namespace {

// Cuts block k out of the image and leaves 0xFF wherever the image has ended. With size 100 and k
// = 1, bytes 64 to 99 fill the first 36 places and the other 28 stay 0xFF.
Bytes image_block(const uint8_t* image, uint32_t size, uint32_t k) {
    Bytes block(64, 0xFF);
    for (uint32_t i = 0; i < 64 && k * 64 + i < size; ++i) block[i] = image[k * 64 + i];
    return block;
}

// Sends every block of the image, resending on 0x55; returns the answers to
// the last packet and the verification byte as the host read them.
Bytes send_image(SimHost& host, const uint8_t* image, uint32_t size) {
    // Rounds up, so a last block that is only partly filled is still sent: 64 bytes make 1 block,
    // 65 make 2.
    const uint32_t blocks = (size + 63) / 64;
    for (uint32_t k = 0; k < blocks; ++k) {
        const Bytes packet = block_packet(image_block(image, size, k).data());
        // Drops bytes left unread, so the next read gets the answer to this packet. It stands
        // outside the resend loop, so each block has one purge however often it is sent; the
        // folded summary in the first test counts on that pattern.
        host.purge();
        Bytes answer;
        // The loop has no limit of its own. Use it with units that stop asking at some point; the
        // test of block faults sends its packets itself and stops after five.
        do {
            host.write(packet);
            answer = host.read(1);
        } while (answer == Bytes{0x55});
        // Any other answer ends the transfer, and so does silence, which reads as empty. The
        // caller then gets that answer in place of the verification byte, so a comparison with
        // 0xDD fails.
        if (answer != Bytes{0xAA}) return answer;
    }
    return host.read(1);
}

// Builds the Hamming boot frame: command 0x1C, then the address with its low byte first, then
// zeros. Address 300 (0x012C) gives 1C 2C 01 00 00 00 00 00 as data.
Bytes boot_frame(uint16_t address) {
    const uint8_t data[8] = {0x1C, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)};
    Bytes frame(HAMMING_FRAME_SIZE);
    CodeFrame(ASYNC, data, frame.data());
    return frame;
}

// CodeFrame gets a bare pointer and no length, so the data must be complete before the call; the
// callers here pass eight bytes.
Bytes frame_of(uint32_t type, const Bytes& data) {
    Bytes frame(HAMMING_FRAME_SIZE);
    CodeFrame(type, data.data(), frame.data());
    return frame;
}

TEST(SimUnit, WholeImageIsStoredAndVerified) {
    sim_reset(sim_default_scenario());
    SimHost host;
    host.open();
    host.reset_into_bootloader();

    EXPECT_EQ(send_image(host, firmware_image, firmware_image_size), Bytes{0xDD});
    const std::vector<uint8_t>& flash = sim_unit_flash();
    // The flash is counted in whole blocks, 981 x 64 = 62784 bytes, while the comparison below
    // stops at the image's own size, because padding may follow it in the last block.
    ASSERT_EQ(flash.size(), 981u * 64);
    EXPECT_EQ(0, std::memcmp(flash.data(), firmware_image, firmware_image_size));
    EXPECT_EQ(sim_unit_counters().packets_accepted, 981u);
    EXPECT_EQ(sim_unit_counters().resends_asked, 0u);

    // The summary folds the accepted packets into one line.
    const std::string summary = sim_transcript_text(SimTranscriptOptions{false, true});
    // The blocks fold into a single line only if every one went the same way: one purge, one
    // packet, one 0xAA. A single resend would split the line, so this also checks the order of
    // calls in send_image.
    EXPECT_EQ(summary, "open\nrts on\nrts off\nunit> 03\n981 x (purge, host> 5A .. A5, unit> AA)\nunit> DD\n");
}

TEST(SimUnit, ImageOtherThanExpectedFailsVerification) {
    sim_reset(sim_default_scenario());
    SimHost host;
    host.open();
    host.reset_into_bootloader();
    std::vector<uint8_t> other(firmware_image, firmware_image + firmware_image_size);
    // Flips one bit in block 78 (78 x 64 = 4992, offset 8). The packet is built from the changed
    // bytes and is accepted like the others, so the difference shows only in the verification
    // byte.
    other[5000] ^= 0x01;
    EXPECT_EQ(send_image(host, other.data(), firmware_image_size), Bytes{0xEE});
}

TEST(SimUnit, DamagedPacketIsAskedAgainAndNotStored) {
    SimScenario s = sim_default_scenario();
    // With two blocks expected, the single good packet below does not finish the transfer.
    s.unit.blocks = 2;
    // With no expected image there is nothing to compare the flash with, so a test can send blocks
    // of its own making. The block fault cases below show that such a transfer still ends in 0xDD.
    s.unit.expected_image = nullptr;
    sim_reset(s);
    SimHost host;
    host.open();
    host.reset_into_bootloader();

    uint8_t block[64];
    for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i);
    const Bytes good = block_packet(block);
    Bytes bad_crc = good;
    // A packet is 68 bytes, opening with 0x5A and closing with 0xA5 at index 67, with the check
    // just ahead of the end. Each copy has one byte changed, so each refusal has a single cause.
    bad_crc[66] ^= 0x01;
    Bytes bad_start = good;
    bad_start[0] = 0x5B;
    Bytes bad_end = good;
    bad_end[67] = 0xA4;

    for (const Bytes& damaged : {bad_crc, bad_start, bad_end}) {
        host.write(damaged);
        EXPECT_EQ(host.read(1), Bytes{0x55});
    }
    EXPECT_EQ(sim_unit_blocks_stored(), 0u);
    // Three packets, three counts: a packet with a wrong start byte is also taken as one damaged
    // packet, not as a run of loose bytes.
    EXPECT_EQ(sim_unit_counters().damaged_packets, 3u);

    // The good packet lands at the start of the flash, which shows that the refused ones did not
    // move the unit on to the next block.
    host.write(good);
    EXPECT_EQ(host.read(1), Bytes{0xAA});
    EXPECT_EQ(sim_unit_blocks_stored(), 1u);
    EXPECT_EQ(0, std::memcmp(sim_unit_flash().data(), block, 64));
}

TEST(SimUnit, PartialPacketIsDiscardedAfterAQuietGap) {
    SimScenario s = sim_default_scenario();
    s.unit.expected_image = nullptr;
    sim_reset(s);
    SimHost host;
    host.open();
    host.reset_into_bootloader();
    const uint8_t block[64] = {};
    const Bytes packet = block_packet(block);
    host.write(Bytes(packet.begin(), packet.begin() + 30));  // the rest is lost
    // The pause is what makes the unit drop the 30 bytes. Without it they would be joined with the
    // first 38 bytes of the next packet into 68 bytes of nonsense, and the answer would not be
    // 0xAA.
    os_sleep_ms(10);
    host.write(packet);
    EXPECT_EQ(host.read(1), Bytes{0xAA});
    EXPECT_EQ(sim_unit_counters().discarded_partials, 1u);
}

// Faults on block 2 of a three-block transfer: the answers the host reads.
struct BlockFaultCase {
    // Read by scenario_from. The test then sets the block count and the expected image itself, so
    // the text needs to name only the fault.
    const char* scenario;
    Bytes answers_to_block_2;  // one read per packet sent up to the first non-0x55, then one more
    uint32_t stored;           // blocks stored afterwards
};

class SimBlockFaults : public ::testing::TestWithParam<BlockFaultCase> {};

// Blocks 0 and 1 must pass untouched, which shows that a fault acts on its own block alone. Block
// 2 is then repeated while the unit answers 0x55, and the answers are collected in the order they
// were read.
TEST_P(SimBlockFaults, AnswerAsScripted) {
    SimScenario s = scenario_from(GetParam().scenario);
    s.unit.blocks = 3;
    s.unit.expected_image = nullptr;
    sim_reset(s);
    SimHost host;
    host.open();
    host.reset_into_bootloader();
    uint8_t block[64] = {};
    for (int k = 0; k < 2; ++k) {
        block[0] = static_cast<uint8_t>(k);
        host.write(block_packet(block));
        ASSERT_EQ(host.read(1), Bytes{0xAA});
    }
    block[0] = 2;
    Bytes answers;
    // The limit of five lets the "forever" case end, with five 0x55 and two blocks stored. An
    // empty read also leaves the loop, since it differs from 0x55.
    for (int sends = 0; sends < 5; ++sends) {
        host.write(block_packet(block));
        const Bytes answer = host.read(1);
        answers.insert(answers.end(), answer.begin(), answer.end());
        if (answer != Bytes{0x55}) break;
    }
    const Bytes after = host.read(1);  // the verification byte, if any
    answers.insert(answers.end(), after.begin(), after.end());
    EXPECT_EQ(hex(answers), hex(GetParam().answers_to_block_2));
    EXPECT_EQ(sim_unit_blocks_stored(), GetParam().stored);
}

// What the answer says and what is stored are separate matters. With resend_block=2:2 the first
// two sends get 0x55 and the third 0xAA. A wrong answer or a ready byte in place of 0xAA still
// stores the block, so verification follows and three are stored. Breaking off or not answering
// leaves two stored and brings no verification byte.
INSTANTIATE_TEST_SUITE_P(Block2, SimBlockFaults,
                         ::testing::Values(BlockFaultCase{"", {0xAA, 0xDD}, 3},
                                           BlockFaultCase{"resend_block=2:2", {0x55, 0x55, 0xAA, 0xDD}, 3},
                                           BlockFaultCase{"resend_block=2:forever", {0x55, 0x55, 0x55, 0x55, 0x55}, 2},
                                           BlockFaultCase{"break_block=2", {0xBB}, 2},
                                           BlockFaultCase{"wrong_answer_block=2:58", {0x58, 0xDD}, 3},
                                           BlockFaultCase{"ready_answer_block=2", {0x03, 0xDD}, 3},
                                           BlockFaultCase{"no_answer_block=2", {}, 2},
                                           BlockFaultCase{"verify=none", {0xAA}, 3},
                                           BlockFaultCase{"verify=EE", {0xAA, 0xEE}, 3}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(SimUnit, UnplugOnABlockTakesTheAdapterAway) {
    // Blocks count from 0, so the first packet is still answered and the second takes the adapter
    // away.
    SimScenario s = scenario_from("unplug_block=1");
    s.unit.expected_image = nullptr;
    sim_reset(s);
    SimHost host;
    host.open();
    host.reset_into_bootloader();
    const uint8_t block[64] = {};
    host.write(block_packet(block));
    ASSERT_EQ(host.read(1), Bytes{0xAA});
    host.write(block_packet(block));

    uint8_t byte = 0;
    uint32_t got = 0;
    // The handle stays known after the adapter is gone: reads and writes fail with an I/O error,
    // not with an invalid handle.
    EXPECT_EQ(FT_Read(host.handle, &byte, 1, &got), FT_IO_ERROR);
    uint32_t written = 0;
    EXPECT_EQ(FT_Write(host.handle, block, 1, &written), FT_IO_ERROR);
    uint32_t type = 0, id = 0;
    EXPECT_EQ(FT_GetDeviceInfo(host.handle, &type, &id, nullptr, nullptr, nullptr), FT_DEVICE_NOT_FOUND);
    // Starts at 9 so that the 0 below is proved to be written by the call.
    uint32_t count = 9;
    EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 0u);
    // Closing still succeeds on a vanished adapter, and only this makes the handle invalid, as the
    // purge after it shows.
    EXPECT_EQ(FT_Close(host.handle), FT_OK);
    EXPECT_EQ(FT_Purge(host.handle, 3), FT_INVALID_HANDLE);
}

// The Hamming way: what the unit answers to a boot frame, by scenario.
struct HammingCase {
    const char* scenario;
    uint16_t address;
    Bytes answer;  // the first bytes the host reads
    Bytes ready;   // what comes after it
};

class SimHammingBoot : public ::testing::TestWithParam<HammingCase> {};

TEST_P(SimHammingBoot, AnswersTheBootFrame) {
    sim_reset(scenario_from(GetParam().scenario));
    SimHost host;
    host.open();
    host.write(raw_boot_command());  // not taken as a boot command by these units
    // Gives any answer to the raw command time to arrive, so that the purge can drop it. One case
    // does answer, with bytes ending in 0x3D, and they would otherwise be read as the reply to the
    // boot frame.
    os_sleep_ms(30);
    host.purge();
    host.write(boot_frame(GetParam().address));
    const Bytes& expected = GetParam().answer;
    // Where no answer is expected, one byte is still asked for. A read of zero bytes would come
    // back empty even if the unit had spoken.
    EXPECT_EQ(hex(host.read(static_cast<uint32_t>(expected.empty() ? 1 : expected.size()))), hex(expected));
    EXPECT_EQ(hex(host.read(1)), hex(GetParam().ready));
}

const uint8_t BOOT_DATA_5[8] = {0x1C, 0x05, 0x00};
// The eight data bytes of a boot frame for address 5, with a command byte that can be changed for
// the case where the unit acknowledges another command.
Bytes boot_data_5(uint8_t first = 0x1C) {
    Bytes d(BOOT_DATA_5, BOOT_DATA_5 + 8);
    d[0] = first;
    return d;
}

// An ordinary acknowledgement carries the data of the boot frame back. A unit with address 6
// ignores a frame for 5, while one with no address in its text answers it. Only 0xBB and silence
// go without a ready byte; 0x55 and the wrong command in the ACK are still followed by one, so
// these units did enter the bootloader.
INSTANTIATE_TEST_SUITE_P(
    Answers, SimHammingBoot,
    ::testing::Values(HammingCase{"raw_answer=none", 5, frame_of(ACK, boot_data_5()), {0x03}},
                      HammingCase{"raw_answer=none,address=5", 5, frame_of(ACK, boot_data_5()), {0x03}},
                      HammingCase{"raw_answer=none,address=6", 5, {}, {}},
                      HammingCase{"raw_answer=none,hamming_answer=03", 5, {0x03}, {0x03}},
                      HammingCase{"raw_answer=none,hamming_answer=55", 5, {0x55}, {0x03}},
                      HammingCase{"raw_answer=none,hamming_answer=BB", 5, {0xBB}, {}},
                      HammingCase{"raw_answer=none,hamming_answer=reply", 5, frame_of(REPLY, boot_data_5()), {0x03}},
                      HammingCase{
                          "raw_answer=none,hamming_answer=ack_cmd:1D", 5, frame_of(ACK, boot_data_5(0x1D)), {0x03}},
                      HammingCase{"raw_answer=none,hamming_answer=none", 5, {}, {}},
                      HammingCase{"raw_answer=none,ready=7F", 5, frame_of(ACK, boot_data_5()), {0x7F}},
                      HammingCase{"raw_answer=DE:06:ED:00:00:00:3D", 5, frame_of(ACK, boot_data_5()), {0x03}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(SimUnit, JunkBeforeTheAckAvoidsTheBytesThatEndTheHostsWait) {
    sim_reset(scenario_from("raw_answer=none,junk_before_ack=40"));
    SimHost host;
    host.open();
    host.write(boot_frame(5));
    // The 40 junk bytes and the 22 bytes of the frame are read in one go, so the frame has to
    // follow the junk directly for the last comparison to hold.
    const Bytes got = host.read(40 + 22);
    ASSERT_EQ(got.size(), 62u);
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_TRUE(got[i] != 0x03 && got[i] != 0x55 && got[i] != 0x81 && got[i] != 0xBB) << i;
    }
    EXPECT_EQ(Bytes(got.begin() + 40, got.end()), frame_of(ACK, boot_data_5()));
}

TEST(SimUnit, JunkWithoutEndKeepsComingUntilTheAdapterCloses) {
    sim_reset(scenario_from("raw_answer=none,hamming_answer=junk:forever"));
    SimHost host;
    host.open();
    host.write(boot_frame(5));
    os_sleep_ms(3000);
    // Three seconds would bring about 3000 bytes; the lower bound leaves room for the time before
    // the junk starts.
    EXPECT_GT(host.available(), 2500u);  // one byte a millisecond
    ASSERT_EQ(FT_Close(host.handle), FT_OK);
    host.open();
    // If the stream had outlived the close, about 100 bytes would have gathered here.
    os_sleep_ms(100);
    EXPECT_EQ(host.available(), 0u);
}

TEST(SimUnit, PasswordFramesAreAcknowledged) {
    sim_reset(sim_default_scenario());
    SimHost host;
    host.open();
    const Bytes data = {0x11, 0x05, 0x00, 1, 2, 3, 4, 5};
    host.write(frame_of(ASYNC, data));
    // The acknowledgement returns all eight data bytes unchanged; only the frame type differs, ACK
    // in place of ASYNC.
    EXPECT_EQ(host.read(22), frame_of(ACK, data));
}

TEST(SimUnit, RawAnswer2CarriesTheBootGuard) {
    sim_reset(scenario_from("raw_answer=2"));
    SimHost host;
    host.open();
    host.write(raw_boot_command());
    // The expected answer is built from the command itself: bytes 0 and 2 are replaced and the
    // rest up to byte 5 is kept.
    Bytes expected = raw_boot_command();
    expected[0] = 0xAC;
    expected[2] = 0xCA;
    uint8_t x = 0;
    for (int i = 0; i < 6; ++i) x = static_cast<uint8_t>(x ^ expected[i]);
    // The last byte is the XOR of the first six plus 7, cut to one byte. Answer 1 keeps the same
    // rule: DE ^ 06 ^ ED = 35, and 35 + 7 = 3C in hexadecimal.
    expected[6] = static_cast<uint8_t>(x + 7);
    EXPECT_EQ(host.read(7), expected);
}

// ---- Adapter refusals ------------------------------------------------------------

TEST(SimAdapter, ScriptedRefusals) {
    // Each fault counts the calls of its own function only. "@2" without a length strikes just the
    // second write, so the third succeeds; "@1x2" strikes reads 1 and 2. The latency call shows
    // that functions not named are left alone.
    sim_reset(scenario_from("fail=FT_SetBaudRate:7,fail=FT_Write:4@2,fail=FT_Read:3@1x2"));
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    EXPECT_EQ(FT_SetBaudRate(h, 250000), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(FT_SetLatencyTimer(h, 2), FT_OK);
    const uint8_t byte = 0;
    uint32_t n = 0;
    EXPECT_EQ(FT_Write(h, &byte, 1, &n), FT_OK);
    EXPECT_EQ(FT_Write(h, &byte, 1, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_Write(h, &byte, 1, &n), FT_OK);
    uint8_t in = 0;
    // The reads ask for zero bytes, so the third one, which is let through, has no data to wait
    // for.
    EXPECT_EQ(FT_Read(h, &in, 0, &n), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FT_Read(h, &in, 0, &n), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FT_Read(h, &in, 0, &n), FT_OK);
}

TEST(SimAdapter, OpenRefusalsAndHandles) {
    // Starts as a value other than null, so the null found below must have been written by
    // FT_Open.
    FT_HANDLE h = reinterpret_cast<FT_HANDLE>(0x1234);
    sim_reset(scenario_from("fail=FT_Open:3"));
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED);

    sim_reset(scenario_from("open_handle=null"));
    EXPECT_EQ(FT_Open(0, &h), FT_OK);
    EXPECT_EQ(h, nullptr);

    // Having no adapters is not an error for the listing, which reports a count of 0; only opening
    // one fails.
    sim_reset(scenario_from("adapters=0"));
    uint32_t count = 9;
    EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_FOUND);

    sim_reset(scenario_from("list_fail=18"));
    EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OTHER_ERROR);

    sim_reset(sim_default_scenario());
    uint32_t n = 0;
    // Null, all ones and a number that was never given out must each be refused with a status. The
    // first two are also values an open can be scripted to hand out, so code that uses them has to
    // get an error and not a crash.
    for (FT_HANDLE bad : {static_cast<FT_HANDLE>(nullptr), reinterpret_cast<FT_HANDLE>(~uintptr_t{0}),
                          reinterpret_cast<FT_HANDLE>(0x1234)}) {
        EXPECT_EQ(FT_Purge(bad, 3), FT_INVALID_HANDLE);
        EXPECT_EQ(FT_Read(bad, &n, 1, &n), FT_INVALID_HANDLE);
        EXPECT_EQ(FT_Close(bad), FT_INVALID_HANDLE);
    }
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED) << "already open";
    // Taken after the refused second open. That the close of it succeeds shows that the refusal
    // left h as it was.
    FT_HANDLE old = h;
    ASSERT_EQ(FT_Close(old), FT_OK);
    EXPECT_EQ(FT_Close(old), FT_INVALID_HANDLE);
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    EXPECT_NE(h, old) << "handles are not reused";
}

// The COM port the stand-in driver DLL tells on Windows: 3 + the adapter's
// number unless the scenario says otherwise.
TEST(SimAdapter, ComPortNumbers) {
    sim_reset(scenario_from("adapters=4,a1.com_port=12,a2.com_port=none,a3.fail=FT_GetComPortNumber:4"));
    // Adapter 0 has the default 3 + 0 and adapter 1 its own 12. For "none" the call still returns
    // FT_OK and tells -1, so a caller has to look at the number as well as the status.
    const int32_t expected[] = {3, 12, -1};
    for (int index = 0; index < 3; ++index) {
        FT_HANDLE h = nullptr;
        ASSERT_EQ(FT_Open(index, &h), FT_OK);
        int32_t number = 0;
        EXPECT_EQ(FT_GetComPortNumber(h, &number), FT_OK);
        EXPECT_EQ(number, expected[index]) << "adapter " << index;
        EXPECT_EQ(FT_GetComPortNumber(h, nullptr), FT_INVALID_PARAMETER);
        EXPECT_EQ(FT_Close(h), FT_OK);
        EXPECT_EQ(FT_GetComPortNumber(h, &number), FT_INVALID_HANDLE) << "after its close";
    }
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(3, &h), FT_OK);
    int32_t number = 0;
    // Adapter 3 would have port 6 by default, but the fault comes first.
    EXPECT_EQ(FT_GetComPortNumber(h, &number), FT_IO_ERROR) << "the scripted fault";
    EXPECT_EQ(FT_GetComPortNumber(nullptr, &number), FT_INVALID_HANDLE);
}

TEST(SimAdapter, SecondAdapterHasTheUnit) {
    sim_reset(scenario_from("adapters=2,unit_adapter=1,a0.fail=FT_SetBaudRate:7"));
    uint32_t count = 0;
    ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 2u);
    char serial[FT_LIST_BUFFER_SIZE];
    // With FT_LIST_BY_INDEX the first argument is the index itself, passed in a pointer's place.
    // Indexes count from 0 and the serial numbers from 1, so index 1 is SIM00002.
    ASSERT_EQ(
        FT_ListDevices(reinterpret_cast<void*>(uintptr_t{1}), serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
        FT_OK);
    EXPECT_STREQ(serial, "SIM00002");

    FT_HANDLE first = nullptr;
    ASSERT_EQ(FT_Open(0, &first), FT_OK);
    // The fault belongs to adapter 0 alone; the same call on the second adapter succeeds below.
    EXPECT_EQ(FT_SetBaudRate(first, 250000), FT_INVALID_BAUD_RATE);
    ASSERT_EQ(FT_Close(first), FT_OK);

    SimHost host;
    // The handle is put into the host directly, without host.open, so the baud rate and the
    // time-outs have to be set here before the first write.
    ASSERT_EQ(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &host.handle), FT_OK);
    ASSERT_EQ(FT_SetBaudRate(host.handle, 250000), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(host.handle, 1000, 100), FT_OK);
    host.write(raw_boot_command());
    EXPECT_EQ(host.read(7).size(), 7u);
    EXPECT_NE(sim_transcript_text().find("[1] host> "), std::string::npos);
}

// ---- A unit whose transfer broke off, and faults from outside ----------------

// The raw boot command, answered by accepted answer 1 and then the ready byte.
void boot_by_raw_command(SimHost& host) {
    // Clears what an earlier, broken-off exchange may have left, since the read below must start
    // at the first byte of the answer.
    host.purge();
    host.write(raw_boot_command());
    EXPECT_EQ(host.read(7), (Bytes{0xDE, 0x06, 0xED, 0x00, 0x00, 0x00, 0x3C}));
    EXPECT_EQ(host.read(1), Bytes{0x03});
}

// Sends the first `blocks` blocks of the image, each answered 0xAA.
void send_blocks(SimHost& host, uint32_t blocks) {
    // Counts from block 0 each time, so the unit must have just entered its bootloader. It does
    // not read the verification byte, which is left for the caller when all blocks were sent.
    for (uint32_t k = 0; k < blocks; ++k) {
        host.write(block_packet(image_block(firmware_image, firmware_image_size, k).data()));
        // ASSERT in a helper leaves only the helper; the calling test goes on after a failure
        // here.
        ASSERT_EQ(host.read(1), Bytes{0xAA}) << k;
    }
}

// A real unit's bootloader is protected: a transfer that broke off leaves the
// unit in it, and it takes the boot command there and starts afresh.
TEST(SimUnit, ATransferThatBrokeOffLeavesTheBootloaderWhichTakesTheBootCommand) {
    sim_reset(sim_default_scenario());
    SimHost host;
    host.open();
    boot_by_raw_command(host);
    send_blocks(host, 10);
    os_sleep_ms(1000);  // the host went away
    EXPECT_EQ(sim_unit_state(), SimUnitState::bootloader);

    boot_by_raw_command(host);
    EXPECT_EQ(sim_unit_counters().bootloader_starts, 2u);
    // The 10 blocks of the first attempt do not count towards this one: 0xDD comes only if the
    // second start began again at block 0.
    EXPECT_EQ(send_image(host, firmware_image, firmware_image_size), Bytes{0xDD});
}

// A unit that knows only Hamming frames: its bootloader takes the Hamming
// boot frame there.
TEST(SimUnit, ABootloaderLeftByABrokenTransferTakesTheHammingBootFrame) {
    SimScenario s = sim_default_scenario();
    s.unit.raw_answer = SimRawAnswer::none;
    sim_reset(s);
    SimHost host;
    host.open();
    // The first entry is broken off after 10 blocks. The second starts from the bootloader that
    // this left behind, and is followed by the whole image.
    for (int entry = 0; entry < 2; ++entry) {
        host.purge();
        host.write(boot_frame(5));
        EXPECT_EQ(host.read(HAMMING_FRAME_SIZE).size(), HAMMING_FRAME_SIZE) << entry;
        EXPECT_EQ(host.read(1), Bytes{0x03}) << entry;
        if (entry == 0) send_blocks(host, 10);
        // On the second entry nothing has been sent yet, so this also shows that the bootloader
        // waits a full second for its first packet.
        os_sleep_ms(1000);
    }
    EXPECT_EQ(sim_unit_counters().bootloader_starts, 2u);
    EXPECT_EQ(send_image(host, firmware_image, firmware_image_size), Bytes{0xDD});
}

// Without power the unit hears and says nothing; with it back, a unit whose
// firmware is not whole comes up in its bootloader, one whose firmware is
// whole in normal operation; either takes the boot command.
TEST(SimUnit, PowerLostAmidATransferAndBack) {
    for (const bool amid_transfer : {true, false}) {
        sim_reset(sim_default_scenario());
        SimHost host;
        host.open();
        if (amid_transfer) {
            boot_by_raw_command(host);
            send_blocks(host, 3);
        }
        sim_fault_power(0, false);
        // This command is lost and not kept for later: with whole firmware the unit is in normal
        // operation once the power is back.
        host.write(raw_boot_command());
        EXPECT_EQ(host.read(1), Bytes{}) << "a unit without power answers nothing";
        sim_fault_power(0, true);
        // Three blocks of 981 leave the firmware incomplete, so the first pass expects the
        // bootloader. The second pass sent nothing before the power went and expects normal
        // operation.
        EXPECT_EQ(sim_unit_state(), amid_transfer ? SimUnitState::bootloader : SimUnitState::normal);
        os_sleep_ms(100);
        boot_by_raw_command(host);
        EXPECT_EQ(send_image(host, firmware_image, firmware_image_size), Bytes{0xDD}) << amid_transfer;
    }
}

// The hook hears every point of a run in order, and the host's calls; a
// changed or missing byte and a burst of noise act where they are put.
class PointLog : public SimFaultHook {
public:
    std::vector<std::string> points;
    uint32_t host_calls = 0;
    void host_call(const char*) override { ++host_calls; }
    void unit_point(uint32_t adapter, SimRaisePoint point, uint32_t block, uint64_t) override {
        // Indexed by the value of the point, so the names must stand in the order of
        // SimRaisePoint; a new point needs its name here too, or the index runs past the end.
        const char* names[] = {"none", "open", "boot", "answer", "hamming", "ready", "block", "verify"};
        std::string name = names[static_cast<int>(point)];
        if (point == SimRaisePoint::block) name += " " + std::to_string(block);
        points.push_back(std::to_string(adapter) + ":" + name);
    }
};

TEST(SimFaults, TheHookHearsThePointsOfARunInOrder) {
    SimScenario s = sim_default_scenario();
    s.unit.blocks = 2;
    s.unit.expected_image = nullptr;
    sim_reset(s);
    PointLog log;
    // The simulator keeps a pointer to this local object. It has to be taken out again before the
    // test returns, which is done below ahead of the final checks.
    sim_set_fault_hook(&log);
    SimHost host;
    host.open();
    boot_by_raw_command(host);
    send_blocks(host, 2);
    EXPECT_EQ(host.read(1), Bytes{0xDD});
    sim_set_fault_hook(nullptr);
    // There is no "hamming" entry because the unit was started by the raw command. The verify
    // point comes after the last block.
    EXPECT_EQ(log.points, (std::vector<std::string>{"0:open", "0:boot", "0:answer", "0:ready", "0:block 0", "0:block 1",
                                                    "0:verify"}));
    EXPECT_GT(log.host_calls, 10u);
}

TEST(SimFaults, AChangedOrMissingByteAndANoiseBurst) {
    sim_reset(sim_default_scenario());
    SimHost host;
    host.open();
    // The last argument is the number of sends to let pass first. The answer of seven bytes counts
    // as one send, so 1 reaches the ready byte.
    sim_fault_next_send(0, 0x58, 1);  // the ready byte, after the answer
    host.purge();
    host.write(raw_boot_command());
    EXPECT_EQ(host.read(7), (Bytes{0xDE, 0x06, 0xED, 0x00, 0x00, 0x00, 0x3C}));
    EXPECT_EQ(host.read(1), Bytes{0x58});

    // With no count given, the very next send is meant, and SIM_NO_BYTE drops it instead of
    // changing it. Only the answer is lost; the unit has taken the block, so the host's next
    // packet has to be block 1.
    sim_fault_next_send(0, SIM_NO_BYTE);  // the answer to block 0
    host.write(block_packet(image_block(firmware_image, firmware_image_size, 0).data()));
    EXPECT_EQ(host.read(1), Bytes{});
    EXPECT_EQ(sim_unit_blocks_stored(), 1u) << "stored, but its answer never came";

    // Block 1 damaged on its way by a burst: the unit asks for it again.
    const uint64_t now = os_tick_us();
    // The burst covers one millisecond from now, so it must be set right before the write it is to
    // hit. The second send starts only after the 0x55 has been read and gets through unharmed.
    sim_fault_noise_burst(0, now, now + 1000);
    const Bytes packet = block_packet(image_block(firmware_image, firmware_image_size, 1).data());
    host.write(packet);
    EXPECT_EQ(host.read(1), Bytes{0x55});
    host.write(packet);
    EXPECT_EQ(host.read(1), Bytes{0xAA});
}

}  // namespace
