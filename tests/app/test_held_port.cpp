// A port another programme holds (the simulated port service reports its
// holder) is refused before a byte is written, in every form: the classic
// form with its open stage's status, the option form with exit status 3,
// and each unit of a gang; a run that may choose its adapter passes over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/app/console_run.h"
#include "tests/support/temp_file.h"
#include "tests/support/text_lines.h"

namespace {

const char REFUSED[] = "open() : {61699(0xF103): VX_FT_DEVICE_NOT_OPENED}";
const char HOLDER[] =
    "tarvo-flash: the port of adapter SIM00001 (sim0) is held by another programme: minicom, pid 4321; nothing was "
    "sent.";

struct HeldCase {
    const char* name;
    std::vector<std::string> args;
    const char* scenario;
    int exit_status;
    bool refused;  // the run ends with the refusal (else it flashes another adapter)
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldPort : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldPort, IsRefusedBeforeAByteIsWritten) {
    const HeldCase& c = GetParam();
    const ConsoleRun r = run_console(c.args, c.scenario);
    EXPECT_EQ(r.exit_code, c.exit_status) << r.output << r.errors;
    const std::vector<std::string> errors = text_lines(r.errors);
    if (c.refused) {
        EXPECT_TRUE(contains(r.output, std::string(REFUSED) + "\n")) << r.output;
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), HOLDER);
        EXPECT_TRUE(contains(r.errors, "kill 4321")) << r.errors;
        // Nothing reached the wire of any adapter.
        EXPECT_FALSE(contains(r.transcript, "host>")) << r.transcript;
    } else {
        EXPECT_TRUE(contains(r.output, "Device is flashed successfully.")) << r.output;
        EXPECT_FALSE(contains(r.transcript, "[0]")) << "the held adapter was not touched";
    }
}

const std::string HELD_FIRST = "adapters=2,a0.held_by=minicom:4321";

const HeldCase kHeldCases[] = {
    // the classic form keeps its lines: the refusal is the open stage's status
    {"classic", {"5"}, "held_by=minicom:4321", 0, true},
    {"classic_takes_the_free_one", {"5"}, "adapters=2,unit_adapter=1,a0.held_by=minicom:4321", 0, false},
    {"option_form", {"--batch", "5"}, "held_by=minicom:4321", 3, true},
    {"by_serial", {"--batch", "--serial=SIM00001", "5"}, HELD_FIRST.c_str(), 3, true},
    {"by_port", {"--batch", "--port=sim0", "5"}, HELD_FIRST.c_str(), 3, true},
    {"by_index", {"--batch", "--index=0", "5"}, HELD_FIRST.c_str(), 3, true},
};
INSTANTIATE_TEST_SUITE_P(Forms, HeldPort, testing::ValuesIn(kHeldCases),
                         [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

TEST(HeldPortInAGang, OnlyThatUnitIsRefusedTheOthersAreFlashed) {
    const ConsoleRun r = run_console({"--batch", "--all", "5"}, "adapters=3,units=each,a1.held_by=screen:77");
    EXPECT_EQ(r.exit_code, 3) << r.output << r.errors;
    const std::vector<std::string> out = text_lines(r.output);
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out.back(), "2 of 3 units flashed.");
    EXPECT_TRUE(contains(r.output, std::string("SIM00002  ") + REFUSED)) << r.output;
    EXPECT_TRUE(contains(r.errors,
                         "tarvo-flash: SIM00002: the port of adapter SIM00002 (sim1) is held by another "
                         "programme: screen, pid 77; nothing was sent."))
        << r.errors;
}

// The record of a unit whose adapter was refused names that adapter and
// says why: the one its own run keeps (--log) and the one the gang's parent
// tells from it (--json).
TEST(HeldPortInAGang, TheRefusedUnitsRecordNamesItsAdapterAndItsHolder) {
    const TempFile log("tarvo-held-log");
    const ConsoleRun r = run_console({"--batch", "--json", "--all", "--log=" + log.name(), "5"},
                                     "adapters=2,units=each,a1.held_by=cat:4242");
    EXPECT_EQ(r.exit_code, 3) << r.output << r.errors;
    std::vector<nlohmann::json> records;
    for (const std::string& line : text_lines(read_text_file(log.name())))
        records.push_back(nlohmann::json::parse(line));
    for (const std::string& line : text_lines(r.output)) {
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event.at("event") == "run_ended") records.push_back(event.at("record"));
    }
    ASSERT_EQ(records.size(), 4u) << r.output;
    for (const nlohmann::json& record : records) {
        if (record.at("result") == "flashed") continue;
        EXPECT_EQ(record.at("result"), "no_adapter") << record;
        EXPECT_EQ(record.at("serial"), "SIM00002") << record;
        EXPECT_EQ(record.at("description"), "USB Serial Cable Sim") << record;
        EXPECT_EQ(record.at("port"), "sim1") << record;
        EXPECT_EQ(record.at("location"), "1-1.2") << record;
        EXPECT_EQ(record.at("adapter_index"), 1) << record;
        EXPECT_EQ(record.at("status_name"), "VX_FT_DEVICE_NOT_OPENED") << record;
        const std::vector<std::string> advice = record.at("advice");
        ASSERT_EQ(advice.size(), 3u) << record;
        EXPECT_EQ(advice[0],
                  "the port of adapter SIM00002 (sim1) is held by another programme: cat, pid 4242; nothing was sent.");
        EXPECT_EQ(advice[2], "  Close that programme, or end it with: kill 4242");
    }
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const nlohmann::json& record) { return record.at("result") == "flashed"; }),
              2);
}

}  // namespace
