// One unit model, two fronts: the same host bytes, sent to the unit behind
// the simulated adapter (virtual clock) and to tarvo-unit over a socket (real
// clock), meet the same answers, the same faults, the same line noise and
// the same junk, line for line in the two transcripts.
#include <sstream>

#include <gtest/gtest.h>

#include "hamming/frame_codec.h"
#include "tests/sim/sim_host.h"
#include "tests/unit_stream/unit_process.h"

namespace {

// One step of the host: what it writes, then how many bytes it waits for
// (none: it pauses 30 ms instead).
struct Step {
    Bytes write;
    uint32_t read;
};

constexpr int READ_TIMEOUT_MS = 1000;
constexpr uint32_t PAUSE_MS = 30;

// What the host saw and what the transcript says, without timestamps: the
// bytes the host read, step by step; the unit's lines; every host byte in
// order (however the writes were cut into reads); unplug events.
struct Conversation {
    std::vector<std::string> reads;
    std::vector<std::string> unit_lines;
    std::string host_bytes;
    size_t unplugs = 0;
};

void take_transcript(const std::string& text, Conversation* c) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // "   1.234567 unit> AA": what follows the timestamp, when there is one.
        const size_t space = line.find_first_not_of(' ');
        if (space != std::string::npos && std::isdigit(static_cast<unsigned char>(line[space]))) {
            line = line.substr(line.find(' ', space) + 1);
        }
        if (line.rfind("unit>", 0) == 0) c->unit_lines.push_back(line);
        if (line.rfind("host>", 0) == 0) c->host_bytes += line.substr(5);
        if (line == "unplug") ++c->unplugs;
    }
}

Conversation through_the_simulated_adapter(const char* scenario, const std::vector<Step>& steps) {
    sim_reset(scenario_from(scenario));
    FT_HANDLE h = nullptr;
    Conversation c;
    EXPECT_EQ(FT_Open(0, &h), FT_OK);
    EXPECT_EQ(FT_SetBaudRate(h, 250000), FT_OK);
    EXPECT_EQ(FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
    EXPECT_EQ(FT_SetLatencyTimer(h, 2), FT_OK);
    EXPECT_EQ(FT_SetTimeouts(h, READ_TIMEOUT_MS, 100), FT_OK);
    for (const Step& step : steps) {
        uint32_t n = 0;
        FT_Write(h, const_cast<uint8_t*>(step.write.data()), static_cast<uint32_t>(step.write.size()), &n);
        Bytes answer(step.read);
        n = 0;
        if (step.read == 0) {
            os_sleep_ms(PAUSE_MS);
        } else {
            FT_Read(h, answer.data(), step.read, &n);
        }
        answer.resize(n);
        c.reads.push_back(hex(answer));
    }
    FT_Close(h);
    take_transcript(sim_transcript_text(SimTranscriptOptions{false, false}), &c);
    return c;
}

Conversation through_tarvo_unit(const char* scenario, const std::vector<Step>& steps) {
    ScratchDir dir;
    const std::string socket_path = dir / "unit.sock";
    UnitProcess unit({"--listen", socket_path, "--scenario", scenario, "--transcript", dir / "wire.txt"});
    Conversation c;
    EXPECT_EQ(unit.read_line(), "listening " + socket_path);
    const int host = connect_socket(socket_path);
    EXPECT_GE(host, 0);
    for (const Step& step : steps) {
        write_bytes(host, step.write);
        if (step.read == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_MS));
            c.reads.push_back("");
        } else {
            c.reads.push_back(hex(read_bytes(host, step.read, READ_TIMEOUT_MS)));
        }
    }
    close(host);
    EXPECT_EQ(unit.wait(), 0) << unit.stderr_text();
    take_transcript(file_text(dir / "wire.txt"), &c);
    return c;
}

Bytes packet(uint32_t k, bool damaged = false) {
    uint8_t block[64];
    for (uint32_t i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(k * 64 + i * 3);
    Bytes p = block_packet(block);
    if (damaged) p[66] ^= 0x01;
    return p;
}

Bytes frame(uint32_t type, std::initializer_list<uint8_t> data) {
    uint8_t bytes[HAMMING_DATA_SIZE] = {};
    size_t i = 0;
    for (uint8_t b : data) bytes[i++] = b;
    Bytes f(HAMMING_FRAME_SIZE);
    CodeFrame(type, bytes, f.data());
    return f;
}

struct ModelCase {
    const char* name;
    const char* scenario;
    std::vector<Step> steps;
    bool noisy = false;  // the noise must have damaged something, or the case proves nothing
};

void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

class OneUnitModel : public testing::TestWithParam<ModelCase> {};

TEST_P(OneUnitModel, BothFrontsAnswerTheSameHostBytesAlike) {
    const ModelCase& c = GetParam();
    const Conversation adapter = through_the_simulated_adapter(c.scenario, c.steps);
    const Conversation stream = through_tarvo_unit(c.scenario, c.steps);
    EXPECT_EQ(stream.reads, adapter.reads);
    EXPECT_EQ(stream.unit_lines, adapter.unit_lines);
    EXPECT_EQ(stream.host_bytes, adapter.host_bytes);
    EXPECT_EQ(stream.unplugs, adapter.unplugs);
    EXPECT_FALSE(adapter.unit_lines.empty());
    if (c.noisy) {
        EXPECT_NE(adapter.host_bytes.find('*'), std::string::npos);
    }
}

std::vector<Step> boot_then(std::vector<Step> packets) {
    std::vector<Step> steps{{raw_boot_command(), 8}};  // the answer and the ready byte
    steps.insert(steps.end(), packets.begin(), packets.end());
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, OneUnitModel,
    testing::Values(
        ModelCase{"DamagedPacket", "blocks=3,image=none",
                  boot_then({{packet(0), 1}, {packet(1, true), 1}, {packet(1), 1}, {packet(2), 2}})},
        ModelCase{
            "BlockFaults", "raw_answer=2,resend_block=1:2,wrong_answer_block=2:58,blocks=4",
            boot_then(
                {{packet(0), 1}, {packet(1), 1}, {packet(1), 1}, {packet(1), 1}, {packet(2), 1}, {packet(3), 2}})},
        ModelCase{"HammingBoot",
                  "raw_answer=none,address=5,ready=42",
                  {{raw_boot_command(), 0},
                   {frame(ASYNC, {0x10, 1, 2, 3}), 22},
                   {frame(ASYNC, {0x1C, 4, 0}), 0},
                   {frame(ASYNC, {0x1C, 5, 0}), 23},
                   {packet(0), 1}}},
        ModelCase{"Junk", "raw_answer=none,hamming_answer=junk:40,seed=9", {{frame(ASYNC, {0x1C, 5, 0}), 40}}},
        ModelCase{
            "LineNoise", "noise_ber=2e-3,seed=4,blocks=6,image=none",
            boot_then({{packet(0), 1}, {packet(1), 1}, {packet(2), 1}, {packet(3), 1}, {packet(4), 1}, {packet(5), 1}}),
            true},
        ModelCase{"Unplug", "unplug_block=1,blocks=3,image=none", boot_then({{packet(0), 1}, {packet(1), 0}})}),
    [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
