// Whole flashing runs through the programme's real Linux driver backend: a
// fake sysfs tree whose ttyUSB0 is the slave of a pseudo-terminal, and the
// simulated unit on a byte stream serving the master in a thread of its own.
// Both sides run on the real clock, so each run takes a few seconds.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "firmware/firmware.h"
#include "programming/tprogramming.h"
#include "sim/unit_stream.h"
#include "status/status_codes.h"
#include "tests/platform/fake_ftdi_tree.h"
#include "tests/sim/sim_host.h"

namespace {

struct FlashCase {
    const char* name;
    const char* scenario;
    uint32_t resent_block;  // the block asked for again; UINT32_MAX: none
};

void PrintTo(const FlashCase& c, std::ostream* out) { *out << c.name; }

class UnitOnAPseudoTerminal : public testing::TestWithParam<FlashCase> {};

TEST_P(UnitOnAPseudoTerminal, IsFlashedThroughTheLinuxBackend) {
    const FlashCase& c = GetParam();
    fake_ftdi_tree tree;
    fake_ftdi_tree::port_config port;
    port.serial = "FTUNIT1";
    port.product = "Tarvo Link";
    tree.add_port(port);

    SimScenario scenario;
    std::string error;
    ASSERT_TRUE(sim_scenario_from_text(c.scenario, &scenario, &error)) << error;
    SimUnitStream unit(scenario, tree.master(0), SimLineKind::pty);
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    std::promise<SimStreamEnd> served;
    std::future<SimStreamEnd> end = served.get_future();
    std::thread serving([&] { served.set_value(unit.serve(stop[0])); });

    uint32_t status = 0;
    std::string status_text;
    {
        TProgramming engine(0);
        status = engine.open(250000, 1000);
        if (status == VX_OK) status = engine.LoadData(firmware_image, firmware_image_size);
        if (status == VX_OK) status = engine.ProgramStart(5);
        status_text = engine.status_text;
    }  // the engine closes the port: the unit's line ends
    if (end.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the unit did not see its line close";
        ASSERT_EQ(write(stop[1], "x", 1), 1);
    }
    serving.join();
    close(stop[0]);
    close(stop[1]);
    EXPECT_EQ(end.get(), SimStreamEnd::closed) << unit.error();
    ASSERT_EQ(status, VX_OK) << status_text;

    // The unit's flash holds the image, verified.
    const std::vector<uint8_t> image(firmware_image, firmware_image + firmware_image_size);
    EXPECT_EQ(unit.unit().flash(), image);
    const bool resend = c.resent_block != UINT32_MAX;
    const SimUnitCounters& counters = unit.unit().counters();
    EXPECT_EQ(counters.packets, 981u + (resend ? 1 : 0));
    EXPECT_EQ(counters.packets_acknowledged, 981u);
    EXPECT_EQ(counters.resends_asked, resend ? 1u : 0u);
    EXPECT_EQ(counters.verification, 0xDD);

    // On the wire: the raw boot command, then every packet once, the one
    // asked for again twice in a row, byte for byte the same.
    Bytes host;
    std::vector<std::string> answers;
    for (const SimWireEvent& e : unit.transcript().events()) {
        if (e.kind == SimEventKind::host_bytes) host.insert(host.end(), e.bytes.begin(), e.bytes.end());
        if (e.kind == SimEventKind::unit_bytes) answers.push_back(hex(e.bytes));
    }
    ASSERT_GE(host.size(), 7u);
    EXPECT_EQ(Bytes(host.begin(), host.begin() + 7), raw_boot_command());
    Bytes expected = raw_boot_command();
    std::vector<std::string> expected_answers{"DE 06 ED 00 00 00 3C", "03"};
    for (uint32_t k = 0; k < 981; ++k) {
        const Bytes p = block_packet(firmware_image + k * 64);
        const int times = k == c.resent_block ? 2 : 1;
        for (int t = 0; t < times; ++t) expected.insert(expected.end(), p.begin(), p.end());
        if (times == 2) expected_answers.push_back("55");
        expected_answers.push_back("AA");
    }
    expected_answers.push_back("DD");
    EXPECT_EQ(host.size(), expected.size());
    EXPECT_TRUE(host == expected) << "the host bytes differ from the boot command and the image's packets";
    EXPECT_EQ(answers, expected_answers);
    EXPECT_EQ(unit.transcript().events().back().kind, SimEventKind::close);
}

INSTANTIATE_TEST_SUITE_P(Runs, UnitOnAPseudoTerminal,
                         testing::Values(FlashCase{"HealthyUnit", "", UINT32_MAX},
                                         FlashCase{"ResendOnBlock7", "resend_block=7", 7}),
                         [](const testing::TestParamInfo<FlashCase>& info) { return std::string(info.param.name); });

}  // namespace
