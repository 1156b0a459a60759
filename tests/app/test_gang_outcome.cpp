// The outcome of each adapter's run in a gang, from the record its child
// handed over (or how it ended without one), and the summary line and exit
// status computed from it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/gang/gang.h"
#include "app/run/outcome_text.h"
#include "app/run/run_record.h"
#include "platform/ftdi_driver.h"
#include "sim/sim_control.h"

namespace {

// A record as a child hands it over, from a run's outcome.
std::string record_of(RunStage stage, uint32_t status, const char* label, StopCause stopped = StopCause::none) {
    FlashResult r;
    r.adapter_opened = stage != RunStage::open;
    r.serial = "SIM00002";
    r.stage_reached = stage;
    r.stage = label;
    r.status = status;
    r.stopped = stopped;
    r.stop_signal = stopped == StopCause::signal ? 15 : 0;
    r.block_count = 981;
    r.blocks_sent = 300;
    return run_record_json(r);
}

struct OutcomeCase {
    const char* name;
    bool started;
    std::string record;  // what the child handed over; "" for nothing
    std::string output;  // what it printed: never read for the outcome
    int exit_code;
    int signal;
    bool stopped_at_deadline;
    bool flashed;
    const char* result;
    int exit_status;  // the gang's, were this its only unit
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class GangOutcomeOfARun : public testing::TestWithParam<OutcomeCase> {};

TEST_P(GangOutcomeOfARun, ComesFromTheHandedRecordNeverFromTheConsole) {
    const OutcomeCase& c = GetParam();
    OsChildRun run;
    run.started = c.started;
    run.start_error = "cannot start the programme: No such file or directory";
    run.output = c.output;
    run.exit_code = c.exit_code;
    run.signal = c.signal;
    run.stopped_at_deadline = c.stopped_at_deadline;
    run.elapsed_ms = 1234;
    const GangOutcome outcome = gang_outcome("SIM00002", run, c.record);
    EXPECT_EQ(outcome.flashed(), c.flashed);
    EXPECT_EQ(gang_summary_line(outcome, 8), std::string("SIM00002  ") + c.result + "  1.2 s");
    EXPECT_EQ(gang_exit_status({outcome}), c.exit_status);
}

const OutcomeCase kOutcomeCases[] = {
    {"success", true, record_of(RunStage::done, 0, "ProgramStart"), "", 0, 0, false, true, "flashed", 0},
    {"break_off", true, record_of(RunStage::transfer, 0x9004, "ProgramStart"), "", 1, 0, false, false,
     "ProgramStart : {36868(0x9004): CMD_RESPONSE_UNSUCCESS}", 1},
    {"open_failed", true, record_of(RunStage::open, 0xF103, "open()"), "", 3, 0, false, false,
     "open() : {61699(0xF103): VX_FT_DEVICE_NOT_OPENED}", 3},
    {"interrupted", true, record_of(RunStage::transfer, 1, "ProgramStart", StopCause::signal), "", 143, 0, false, false,
     "interrupted by SIGTERM at block 300 of 981", 143},
    {"success_line_printed_but_no_record", true, "", "Device is flashed successfully.\n", 0, 0, false, false,
     "no outcome (exit status 0)", 1},
    {"a_record_that_is_no_record", true, "{\"result\": 7}", "", 0, 0, false, false, "no outcome (exit status 0)", 1},
    {"not_json", true, "Device is flashed successfully.", "", 0, 0, false, false, "no outcome (exit status 0)", 1},
    {"crashed", true, "", "[#####", -1, 11, false, false, "ended by signal 11", 1},
    {"stopped", true, "", "[###", -1, 9, true, false, "stopped at the deadline", 1},
    {"not_started", false, "", "", -1, 0, false, false,
     "not started: cannot start the programme: No such file or directory", 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, GangOutcomeOfARun, testing::ValuesIn(kOutcomeCases),
                         [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST(GangSummaryLine, SerialPaddedResultAndSeconds) {
    GangOutcome o;
    o.name = "SIM00001";
    o.handed = true;
    o.record.stage_reached = RunStage::done;
    o.elapsed_ms = 5849;
    EXPECT_EQ(gang_summary_line(o, 8), "SIM00001  flashed  5.8 s");
    EXPECT_EQ(gang_summary_line(o, 12), "SIM00001      flashed  5.8 s");
    EXPECT_EQ(gang_summary_line(o, 3), "SIM00001  flashed  5.8 s");
    // Text that came from an adapter shows printable characters only.
    o.record.stage_reached = RunStage::open;
    o.record.stage = "open(\x1b[2J)";
    o.record.status = 1;
    o.elapsed_ms = 0;
    EXPECT_EQ(gang_summary_line(o, 8), "SIM00001  open(?[2J) : {1(0x01): TIMEOUT_ERROR}  0.0 s");
}

struct SerialsCase {
    const char* scenario;
    std::vector<std::string> serials;
};

void PrintTo(const SerialsCase& c, std::ostream* os) { *os << '"' << c.scenario << '"'; }

class GangAdapterSerials : public testing::TestWithParam<SerialsCase> {};

// The units --all makes of the adapters listed now: their serial numbers.
std::vector<std::string> gang_adapter_serials() {
    RunOptions all;
    all.all_adapters = true;
    std::string error;
    std::vector<std::string> serials;
    for (const GangUnit& unit : gang_units(all, {}, AdapterSnapshot::take(adapters_to_tell({})), &error))
        serials.push_back(unit.adapter.text);
    return serials;
}

TEST_P(GangAdapterSerials, EveryListedAdapterThatCanBeNamedOnce) {
    SimScenario s;
    ASSERT_TRUE(sim_scenario_from_text(GetParam().scenario, &s));
    sim_reset(s);
    EXPECT_EQ(gang_adapter_serials(), GetParam().serials);
}

const SerialsCase kSerialsCases[] = {
    {"adapters=0", {}},
    {"list_fail=4", {}},
    {"", {"SIM00001"}},
    {"adapters=4", {"SIM00001", "SIM00002", "SIM00003", "SIM00004"}},
    {"adapters=3,a1.serial=", {"SIM00001", "SIM00002", "SIM00003"}},  // an empty setting keeps the default
    {"adapters=3,a1.serial=SIM00001,a2.serial=FT123", {"SIM00001", "FT123"}},
};
INSTANTIATE_TEST_SUITE_P(Scenarios, GangAdapterSerials, testing::ValuesIn(kSerialsCases));

// ---- the child's options ----------------------------------------------------

TEST(GangChildOptions, TheSameRunThroughOneAdapterWithoutPrompt) {
    RunOptions o;
    o.unit_address = 7;
    o.image_path = "--odd name.bin";
    o.hw_reset = true;
    o.deadline_ms = 2500;
    o.log_path = "runs.jsonl";
    o.trace_level = 4;
    o.trace_path = "t.log";
    o.all_adapters = true;
    o.tags = {RecordTag{"operator", "ana"}};
    o.expect_sha256 = std::string(64, 'a');
    o.gang_id = "0123abcd-0000-4000-8000-00000000beef";
    const RunOptions child = gang_child_options(
        o, GangUnit{"FT 1", AdapterChoice{AdapterBy::serial, "FT 1", -1}, "", {}}, "/tmp/unit-0.json");
    RunOptions expected = o;
    expected.all_adapters = false;
    expected.adapters = {AdapterChoice{AdapterBy::serial, "FT 1", -1}};
    expected.batch = true;
    expected.json = true;  // its progress and end as events for the parent
    expected.record_path = "/tmp/unit-0.json";
    EXPECT_EQ(child, expected);
    EXPECT_FALSE(child.gang());
    // Without an address the child is told 0, the gang's own.
    EXPECT_EQ(gang_child_options(RunOptions{}, GangUnit{"S", AdapterChoice{AdapterBy::serial, "S", -1}, "", {}}, "")
                  .unit_address,
              0);
    // A slot's child: its adapter by place, its slot's name, and neither the
    // map nor the job file, which the parent has read.
    RunOptions slots = o;
    slots.all_adapters = false;
    slots.slots_path = "line3.slots";
    slots.job_path = "line3.json";
    const RunOptions slot_child = gang_child_options(
        slots, GangUnit{"bay 3", AdapterChoice{AdapterBy::location, "1-1.3", -1}, "bay 3", {}}, "/tmp/unit-2.json");
    EXPECT_EQ(slot_child.adapters, (std::vector<AdapterChoice>{AdapterChoice{AdapterBy::location, "1-1.3", -1}}));
    EXPECT_EQ(slot_child.slot_name, "bay 3");
    EXPECT_EQ(slot_child.slots_path, "");
    EXPECT_EQ(slot_child.job_path, "");
    EXPECT_FALSE(slot_child.gang());
}

}  // namespace
