// Whole flashing runs of the engine against the simulated unit, on the
// virtual clock: what reaches the unit's flash, the progress reports, and
// the bytes on the wire in the order the bootloader entry sends them.
#include <fstream>
#include <sstream>

#include "tests/programming/engine_fixture.h"

namespace {

std::string expected_transcript(const std::string& name) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/programming/expected/" + name + ".txt");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The progress of a whole run of the 981 blocks, written out where it turns:
// 0 before the first block, then before block K (0-based) the share of the
// blocks already sent, rounded down, and 100 at the end. Block 99 is the
// first that reports 10 %; block 980, the last, reports 99 %.
struct ProgressMark {
    uint32_t block;
    int32_t percent;
};
const ProgressMark kProgress981[] = {{0, 0},    {1, 0},    {9, 0},    {10, 1},   {98, 9},   {99, 10},
                                     {196, 19}, {197, 20}, {294, 29}, {295, 30}, {392, 39}, {393, 40},
                                     {490, 49}, {491, 50}, {588, 59}, {589, 60}, {686, 69}, {687, 70},
                                     {784, 79}, {785, 80}, {882, 89}, {883, 90}, {980, 99}};

void expect_progress_of_981_blocks(const std::vector<int32_t>& log) {
    ASSERT_EQ(log.size(), 983u) << "one report before the transfer, one per block, one at the end";
    EXPECT_EQ(log.front(), 0);
    EXPECT_EQ(log.back(), 100);
    for (const ProgressMark& mark : kProgress981)
        EXPECT_EQ(log[1 + mark.block], mark.percent) << "block " << mark.block;
    for (size_t k = 1; k < log.size(); ++k) {
        EXPECT_GE(log[k], log[k - 1]) << "report " << k;
        EXPECT_LE(log[k] - log[k - 1], 1) << "report " << k;
    }
}

struct HealthyCase {
    const char* name;
    const char* scenario;
    int32_t mode;
    uint32_t hamming_frames;  // decoded by the unit
};

class HealthyUnit : public EngineRun, public testing::WithParamInterface<HealthyCase> {};

TEST_P(HealthyUnit, TakesTheWholeImageAndVerifiesIt) {
    const HealthyCase& c = GetParam();
    start(c.scenario, c.mode);
    ASSERT_EQ(flash(), VX_OK) << engine().status_text;

    const std::vector<uint8_t> image(firmware_image, firmware_image + firmware_image_size);
    EXPECT_EQ(sim_unit_flash(), image);
    const SimUnitCounters counters = sim_unit_counters();
    EXPECT_EQ(counters.packets_accepted, 981u);
    EXPECT_EQ(counters.packets, 981u + counters.resends_asked);
    EXPECT_EQ(counters.hamming_frames, c.hamming_frames);
    EXPECT_TRUE(counters.verified);
    EXPECT_EQ(counters.verification, 0xDD);
    expect_progress_of_981_blocks(progress_log());
    EXPECT_EQ(std::string(engine().status_text).rfind("\n\nElapsed time= 0:", 0), 0u) << engine().status_text;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HealthyUnit,
    testing::Values(HealthyCase{"RawAnswer1", "", 0, 0}, HealthyCase{"RawAnswer2", "raw_answer=2", 0, 0},
                    HealthyCase{"HammingFallback", "raw_answer=none", 0, 1},
                    HealthyCase{"ReadyByteOtherThan03", "ready=42", 0, 0},
                    // A host that reads the raw answer late finds the
                    // ready byte already behind it.
                    HealthyCase{"ReadyBehindTheAnswer", "ready_delay_us=10000", 0, 0},
                    HealthyCase{"ReadyBehindStrayAndAnswer", "ready_delay_us=10000,stray_after_answer=00:2000", 0, 0},
                    HealthyCase{"RtsReset", "raw_answer=none", 1, 0},
                    HealthyCase{"ResendOnBlock7", "resend_block=7:1", 0, 0},
                    HealthyCase{"SlowFlashWrites", "flash_write_us=1500", 0, 0}),
    [](const testing::TestParamInfo<HealthyCase>& info) { return std::string(info.param.name); });

// The order and timing of the bootloader entry, read off the wire.
struct EntryCase {
    const char* name;
    const char* scenario;
    int32_t mode;
};

class EntryOrder : public EngineRun, public testing::WithParamInterface<EntryCase> {};

TEST_P(EntryOrder, MatchesTheExpectedTranscript) {
    const EntryCase& c = GetParam();
    start(c.scenario, c.mode);
    ASSERT_EQ(flash(), VX_OK) << engine().status_text;
    EXPECT_EQ(transcript(), expected_transcript(c.name));
}

INSTANTIATE_TEST_SUITE_P(Ways, EntryOrder,
                         testing::Values(EntryCase{"entry_raw", "", 0},
                                         EntryCase{"entry_hamming_fallback", "raw_answer=none", 0},
                                         EntryCase{"entry_ready_behind_answer", "ready_delay_us=10000", 0},
                                         EntryCase{"entry_rts_reset", "", 1}),
                         [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

TEST_F(EngineRun, ResendSendsTheSamePacketAgainWithoutPurge) {
    start("resend_block=7:1");
    ASSERT_EQ(flash(), VX_OK);
    // Find the packet of block 7 and what follows it on the wire.
    const auto& events = sim_transcript_events();
    size_t first = events.size();
    for (size_t k = 0; k < events.size(); ++k) {
        const SimWireEvent& e = events[k];
        if (e.kind == SimEventKind::host_bytes && e.bytes.size() == 68 && e.bytes[1] == 7 && e.bytes[2] == 0) {
            first = k;
            break;
        }
    }
    ASSERT_LT(first + 3, events.size());
    EXPECT_EQ(events[first + 1].kind, SimEventKind::unit_bytes);
    EXPECT_EQ(events[first + 1].bytes, std::vector<uint8_t>{0x55});
    EXPECT_EQ(events[first + 2].kind, SimEventKind::host_bytes) << "nothing, no purge, between the two sendings";
    EXPECT_EQ(events[first + 2].bytes, events[first].bytes);
    EXPECT_EQ(events[first + 3].bytes, std::vector<uint8_t>{0xAA});
    EXPECT_EQ(sim_unit_counters().resends_asked, 1u);
}

struct AddressCase {
    int32_t address;
    uint8_t low, high;
};

class BootFrameAddress : public EngineRun, public testing::WithParamInterface<AddressCase> {};

TEST_P(BootFrameAddress, CarriesTheLowSixteenBitsLowByteFirst) {
    start("raw_answer=none");
    ASSERT_EQ(flash(GetParam().address), VX_OK);
    std::vector<uint8_t> frame;
    for (const auto& w : host_writes())
        if (w.size() == HAMMING_FRAME_SIZE) frame = w;
    ASSERT_EQ(frame.size(), HAMMING_FRAME_SIZE);
    uint8_t data[8] = {};
    int32_t type = -1;
    ASSERT_EQ(DecodeFrame(frame.data(), data, &type), VX_OK);
    EXPECT_EQ(type, static_cast<int32_t>(ASYNC));
    const std::vector<uint8_t> expected{0x1C, GetParam().low, GetParam().high, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(data, data + 8), expected);
}

INSTANTIATE_TEST_SUITE_P(Addresses, BootFrameAddress,
                         testing::Values(AddressCase{0x1234, 0x34, 0x12}, AddressCase{-3, 0xFD, 0xFF},
                                         AddressCase{2147483647, 0xFF, 0xFF}, AddressCase{0, 0x00, 0x00}));

struct SmallImageCase {
    uint32_t size;
    uint32_t packets;
    std::vector<int32_t> progress;
};

class SmallImage : public EngineRun, public testing::WithParamInterface<SmallImageCase> {};

TEST_P(SmallImage, GoesOverInWholePacketsFilledWithErasedFlash) {
    const SmallImageCase& c = GetParam();
    std::vector<uint8_t> image(c.size);
    for (uint32_t k = 0; k < c.size; ++k) image[k] = static_cast<uint8_t>(k * 3 + 1);
    SimScenario world = scenario("image=none,blocks=" + std::to_string(c.packets));
    start(world, 0, image.data(), c.size);
    ASSERT_EQ(flash(), VX_OK) << engine().status_text;

    EXPECT_EQ(sim_unit_counters().packets_accepted, c.packets);
    std::vector<uint8_t> expected_flash = image;
    expected_flash.resize(c.packets * 64, 0xFF);
    EXPECT_EQ(sim_unit_flash(), expected_flash);
    EXPECT_EQ(progress_log(), c.progress);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallImage,
                         testing::Values(SmallImageCase{64, 1, {0, 0, 100}}, SmallImageCase{65, 2, {0, 0, 50, 100}},
                                         SmallImageCase{1, 1, {0, 0, 100}}, SmallImageCase{127, 2, {0, 0, 50, 100}}));

TEST_F(EngineRun, ZeroBlockGoesOutWithItsCheckValueHighByteFirst) {
    const std::vector<uint8_t> zeros(64, 0);
    start(scenario("image=none,blocks=1"), 0, zeros.data(), 64);
    ASSERT_EQ(flash(), VX_OK);
    const auto writes = host_writes();
    ASSERT_FALSE(writes.empty());
    const auto& packet = writes.back();
    ASSERT_EQ(packet.size(), 68u);
    EXPECT_EQ(packet[0], 0x5A);
    EXPECT_EQ(packet[65], 0xD6);
    EXPECT_EQ(packet[66], 0xDA);
    EXPECT_EQ(packet[67], 0xA5);
}

}  // namespace

namespace {

// A unit that sends a stray byte late: how far the purge before each packet
// reaches decides what becomes of it. The vendor's purge drops what the
// adapter chip still holds within its latency time; tcflush on Linux
// (purge_reach=host) drops only what is already readable, so such a byte
// survives and is taken for the answer to the packet that follows.
//
// Times: the ready byte is readable 2.04 ms after the unit began to send it
// (40 us on the wire, 2 ms latency); the engine then pauses 1 ms and purges,
// at 3.04 ms. A stray sent 1.5 ms after the ready byte has arrived at the
// adapter by then (1.58 ms) but is not readable before 3.58 ms.
struct StrayCase {
    const char* name;
    const char* scenario;
    uint32_t status;
    const char* status_text;  // its beginning
    bool flash_whole;         // the unit holds the whole image and has verified it
};

class StrayByte : public EngineRun, public testing::WithParamInterface<StrayCase> {};

TEST_P(StrayByte, MeetsThePurgeItsAdapterHas) {
    const StrayCase& c = GetParam();
    start(c.scenario);
    EXPECT_EQ(flash(), c.status);
    EXPECT_EQ(std::string(engine().status_text).rfind(c.status_text, 0), 0u) << engine().status_text;
    const std::vector<uint8_t> image(firmware_image, firmware_image + firmware_image_size);
    EXPECT_EQ(sim_unit_flash() == image && sim_unit_counters().verification == 0xDD, c.flash_whole);
}

INSTANTIATE_TEST_SUITE_P(
    PurgeReach, StrayByte,
    testing::Values(
        // Within the latency time at the first purge: the chip's purge drops
        // it; past the host's, it answers block 0.
        StrayCase{"ZeroAfterReady_Chip", "stray_after_ready=00:1500,purge_reach=chip", VX_OK,
                  "\n\nElapsed time= ", true},
        StrayCase{"ZeroAfterReady_Host", "stray_after_ready=00:1500,purge_reach=host", ERR_COMMAND_RESPONSE,
                  "[0 / 981]: Wrong ACK: ", false},
        // A second ready byte passes as the answer to block 0: from then on
        // each answer read belongs to the packet before, the unit takes the
        // whole image, and the engine reads the last block's 0xAA as the
        // verification byte.
        StrayCase{"ReadyTwice_Chip", "stray_after_ready=03:1500,purge_reach=chip", VX_OK, "\n\nElapsed time= ", true},
        StrayCase{"ReadyTwice_Host", "stray_after_ready=03:1500,purge_reach=host", ERR_CHECKSUM,
                  "\n\nElapsed time= ", true},
        // Readable before the purge, or arriving after it: both purges alike.
        StrayCase{"EarlyStray_Host", "stray_after_ready=00:500,purge_reach=host", VX_OK, "\n\nElapsed time= ", true},
        StrayCase{"LateStray_Chip", "stray_after_ready=00:3500,purge_reach=chip", ERR_COMMAND_RESPONSE,
                  "[0 / 981]: Wrong ACK: ", false},
        StrayCase{"LateStray_Host", "stray_after_ready=00:3500,purge_reach=host", ERR_COMMAND_RESPONSE,
                  "[0 / 981]: Wrong ACK: ", false},
        // A stray after the boot answer that the answer's clean-up misses is
        // taken for the ready byte; the real one then answers block 0, which
        // the unit, still starting, never heard: no purge is involved.
        StrayCase{"AfterAnswer_Chip", "stray_after_answer=00:15000,purge_reach=chip", ERR_FTDI_READ_LESS_DATA,
                  "Error: no verification code !", false},
        StrayCase{"AfterAnswer_Host", "stray_after_answer=00:15000,purge_reach=host", ERR_FTDI_READ_LESS_DATA,
                  "Error: no verification code !", false},
        // A stray that is there when the answer is read goes with the
        // answer's clean-up, and the ready wait waits for the real one.
        StrayCase{"WithAnswer_Host", "stray_after_answer=00:2000,purge_reach=host", VX_OK, "\n\nElapsed time= ", true}),
    [](const testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });

}  // namespace
