// The option form end to end: the programme runs as a subprocess against the
// simulated unit on the virtual clock. Its standard output is compared line
// for line with files in tests/app/expected/options/, its standard error and
// exit status with what each case expects, and the wire with what the
// options chose (which adapter, which way into the bootloader).
#include <gtest/gtest.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/console_run.h"
#include "tests/support/temp_file.h"

namespace {

// A release file of 100 blocks whose content and CRC-32 are fixed here: the
// CRC was computed apart from the programme (zlib's crc32).
constexpr uint32_t RELEASE_BLOCKS = 100;
// Kept as text because the log writes the checksum as eight upper-case hex digits without a
// prefix. Changing RELEASE_BLOCKS or the byte formula below calls for a new value, worked out
// apart from the programme again.
constexpr const char* RELEASE_CRC32 = "B0D92DE4";

// Gives 100 * 64 = 6400 bytes. Byte k is the low byte of k * 31 + 7: 7, 38, 69 and so on up to 255
// at k = 8, then 286 wraps to 30. As 31 is odd, the pattern repeats only after 256 bytes, so a
// block differs from its neighbours and equals the one four blocks on.
std::vector<uint8_t> release_bytes() {
    std::vector<uint8_t> bytes;
    for (uint32_t k = 0; k < RELEASE_BLOCKS * 64; ++k) bytes.push_back(static_cast<uint8_t>((k * 31 + 7) & 0xFF));
    return bytes;
}

// Owns the temporary file. path() hands out a reference into it, so the reference is good only as
// long as this object lives.
class ReleaseFile {
public:
    ReleaseFile() : file_("tarvo-release", release_bytes()) {}
    const std::string& path() const { return file_.name(); }

private:
    TempFile file_;
};

// The file is made on the first call and shared by all later ones in this process, so the path put
// into the arguments is the same one put into the expected texts.
const ReleaseFile& release_file() {
    static const ReleaseFile file;
    return file;
}

// The leading :: is needed: inside this namespace the functions named substituted hide the global
// one, and the call with a replacement list would not compile. The tables hold @IMAGE@ literally
// because they are built before any test runs; the path is filled in only when a case is run.
std::string substituted(const std::string& text) { return ::substituted(text, {{"@IMAGE@", release_file().path()}}); }

// Works on each argument's text, so the placeholder is replaced both as an argument of its own and
// inside --image=@IMAGE@.
std::vector<std::string> substituted(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const std::string& a : args) out.push_back(substituted(a));
    return out;
}

// The way into the programme for nearly all tests here. Only the arguments are substituted; the
// scenario goes through as written. On a terminal the helper's default environment has NO_COLOR=1,
// so the output holds no colour sequences unless a case asks for them.
ConsoleRun run(const std::vector<std::string>& args, const std::string& scenario, bool terminal = false) {
    return terminal ? run_console_on_terminal(substituted(args), scenario) : run_console(substituted(args), scenario);
}

// The times of the transcript lines whose event is `event` ("rts on",
// "host>"), in seconds: "   0.100000 rts off".
std::vector<double> event_times(const std::string& transcript, const std::string& event) {
    std::vector<double> times;
    std::istringstream lines(transcript);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        double time = 0;
        std::string rest;
        // A line that does not begin with a number is no timed event and is passed over.
        if (!(fields >> time)) continue;
        std::getline(fields, rest);
        // What is left after the time still starts with its blank, so the event has to follow the
        // time directly. Only its beginning is compared: "host>" finds every write whatever its
        // bytes, while "rts on" does not match "rts off".
        if (rest.rfind(" " + event, 0) == 0) times.push_back(time);
    }
    return times;
}

// ---- the console, line for line ---------------------------------------

struct OptionCase {
    const char* expected;  // tests/app/expected/options/<expected>.txt
    std::vector<std::string> args;
    // Comma-separated settings for the simulated adapters and unit; a prefix such as "a1." limits
    // a setting to the adapter with that index, counted from 0. An empty string keeps the
    // defaults, with which a unit is flashed.
    const char* scenario;
    int exit_code;
    const char* errors;  // standard error, whole
    // Last and with a default, so that rows which run through pipes can leave it out.
    bool terminal = false;
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of OptionCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.expected << " [";
    for (const auto& a : c.args) *os << a << ' ';
    *os << "| " << c.scenario << "]";
}

class OptionConsole : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionConsole, PrintsTheExpectedLinesAndExitStatus) {
    const OptionCase& c = GetParam();
#if defined(_WIN32)
    // Comes before the run, so a terminal case starts no process on a system where it cannot work.
    if (c.terminal) GTEST_SKIP() << "no pseudo-terminals here";
#endif
    const ConsoleRun r = run(c.args, c.scenario, c.terminal);
    // All three checks are EXPECT, so one failing run shows its output, its errors and its exit
    // status together. The expected file may hold @IMAGE@ too, as the path differs from run to
    // run.
    EXPECT_EQ(r.output, substituted(expected_output(std::string("options/") + c.expected)));
    EXPECT_EQ(r.errors, substituted(c.errors));
    EXPECT_EQ(r.exit_code, c.exit_code);
}

const char NO_ADAPTER_ADVICE[] =
    "tarvo-flash: no FTDI adapter is attached (or the adapters cannot be listed); check the cable.\n";

// Rows that name the same expected file claim that their options print exactly the same lines. The
// success_batch rows thus show that the ways to give the address, a reset by hardware, a deadline
// not reached and three resends of block 7 leave no trace on the console. A change to that file
// has to hold for every row that names it.
const OptionCase kOptionCases[] = {
    {"success_batch", {"--batch", "5"}, "", 0, ""},
    {"success_batch", {"--batch", "--address=5"}, "", 0, ""},
    {"success_batch", {"--batch", "--", "5"}, "", 0, ""},
    {"success_batch", {"--batch", "--hw-reset", "5"}, "", 0, ""},
    {"success_batch", {"--batch", "--deadline", "60", "5"}, "", 0, ""},
    {"success_batch", {"--batch", "--index", "0", "5"}, "", 0, ""},
    {"success_batch", {"--batch", "--port", "sim0", "5"}, "", 0, ""},
    {"success_batch", {"--batch", "5"}, "resend_block=7:3", 0, ""},
    {"success_address_prompt", {"--address", "5"}, "", 0, ""},
    {"success_terminal", {"--batch", "5"}, "", 0, "", true},
    {"image_file", {"--batch", "--image", "@IMAGE@", "5"}, "image=none,blocks=100", 0, ""},
    {"image_file", {"--batch", "--image=@IMAGE@", "--address=5"}, "image=none,blocks=100", 0, ""},
    {"image_missing",
     {"--batch", "--image", "/nonexistent/release.bin", "5"},
     "",
     4,
     "tarvo-flash: cannot load the image '/nonexistent/release.bin': No such file or directory\n"},
    {"second_adapter", {"--batch", "--serial", "UNIT1", "7"}, "adapters=2,unit_adapter=1,a1.serial=UNIT1", 0, ""},
    {"second_adapter", {"--batch", "--port=sim1", "7"}, "adapters=2,unit_adapter=1,a1.serial=UNIT1", 0, ""},
    {"second_adapter", {"--batch", "--index=1", "7"}, "adapters=2,unit_adapter=1,a1.serial=UNIT1", 0, ""},
    {"description",
     {"--batch", "--description", "Unit cable", "7"},
     "adapters=2,unit_adapter=1,a1.description=Unit cable",
     0,
     ""},
    {"serial_not_found",
     {"--batch", "--serial", "NOPE", "7"},
     "adapters=2",
     3,
     "tarvo-flash: no adapter with serial number 'NOPE' is attached; 'tarvo-flash --list' shows the adapters "
     "there are.\n"},
    {"no_adapter", {"--batch", "7"}, "adapters=0", 3, NO_ADAPTER_ADVICE},
    {"break_on_block_5",
     {"--batch", "5"},
     "break_block=5",
     1,
     "tarvo-flash: the transfer broke off at block 5 of 981.\n"
     "  Check the cable and the bus for loose contacts and noise, then flash the unit again;\n"
     "  its firmware is incomplete until then.\n"},
    {"deadline_resends",
     {"--batch", "--deadline", "5", "5"},
     "resend_block=7:forever",
     1,
     "tarvo-flash: the run reached its deadline at block 7 of 981.\n"
     "  The unit's firmware is incomplete: flash the unit again before it is used.\n"},
    {"deadline_junk",
     {"--batch", "--deadline", "2.5", "5"},
     "raw_answer=none,hamming_answer=junk:forever",
     1,
     "tarvo-flash: the run reached its deadline while the unit was being brought into its bootloader.\n"},
};
INSTANTIATE_TEST_SUITE_P(Table, OptionConsole, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase>& info) {
                             // The index makes the name unique, which GoogleTest demands and which
                             // the expected name alone is not: the first two rows become
                             // success_batch_0 and success_batch_1. A row put in the middle
                             // therefore renames the ones after it.
                             return std::string(info.param.expected) + "_" + std::to_string(info.index);
                         });

#if !defined(_WIN32)
// A --log record that cannot be written once the run is over (a full disk
// here): the run's outcome is told all the same, with its advice, then that
// its record is lost, and the exit status is 5 whatever the outcome.
TEST(RunLog, ARecordThatCannotBeWrittenIsToldAndEndsWithFive) {
    const char lost[] =
        "tarvo-flash: the record of this run could not be written to '/dev/full': "
        "No space left on device\n";
    // /dev/full can be opened but fails each write with "No space left on device". The log thus
    // passes the check at the start, and the failure shows only when the record is written after
    // the run.
    const ConsoleRun flashed = run({"--batch", "--log=/dev/full", "5"}, "");
    EXPECT_EQ(flashed.output, substituted(expected_output("options/success_batch")));
    EXPECT_EQ(flashed.errors, lost);
    EXPECT_EQ(flashed.exit_code, 5);

    const ConsoleRun failed = run({"--batch", "--log=/dev/full", "5"}, "break_block=5");
    EXPECT_EQ(failed.output, substituted(expected_output("options/break_on_block_5")));
    // The order matters: the advice about the unit comes first, the lost record after it.
    EXPECT_EQ(failed.errors, std::string("tarvo-flash: the transfer broke off at block 5 of 981.\n"
                                         "  Check the cable and the bus for loose contacts and noise, then flash the "
                                         "unit again;\n"
                                         "  its firmware is incomplete until then.\n") +
                                 lost);
    // The same scenario without the log ends with 1 in the table above, so 5 takes the place of
    // the unit's own status.
    EXPECT_EQ(failed.exit_code, 5);
}
#endif

// ---- the exit status --------------------------------------------------------

struct ExitCase {
    // Used unchanged as the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> args;
    const char* scenario;
    int exit_code;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitStatusTable : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatusTable, TellsTheOutcome) {
    const ConsoleRun r = run(GetParam().args, GetParam().scenario);
    // Only the status is compared, so the output and errors are added to the message to show why a
    // case ended otherwise.
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.output << r.errors;
}

// The rows group by status: 0 for success and for plain information, 1 when the unit fails, 2 for
// a command line that is not accepted, 3 for the adapter, 4 for the image, 5 for a log or trace
// file. Some rows fix which step comes first: --help with a trace file that cannot be opened still
// ends with 0, because it never opens the file, while --list with the same file ends with 5.
const ExitCase kExitCases[] = {
    {"flashed", {"--batch", "5"}, "", 0},
    {"flashed_after_resends", {"--batch", "5"}, "resend_block=3:10", 0},
    {"help", {"--help"}, "", 0},
    {"version", {"--version"}, "", 0},
    {"list", {"--list"}, "adapters=2", 0},
    {"list_without_adapters", {"--list"}, "adapters=0", 0},
    {"unit_breaks_off", {"--batch", "5"}, "break_block=5", 1},
    {"unit_silent", {"--batch", "5"}, "silent=yes", 1},
    {"wrong_verification", {"--batch", "5"}, "verify=EE", 1},
    {"unplugged_during_transfer", {"--batch", "5"}, "unplug_block=300", 1},
    {"deadline", {"--batch", "--deadline=1", "5"}, "resend_block=7:forever", 1},
    {"unknown_option", {"--bogus"}, "", 2},
    {"missing_value", {"--batch", "--serial"}, "", 2},
    {"malformed_address", {"--batch", "12abc"}, "", 2},
    {"conflict", {"--serial=A", "--index=1"}, "", 2},
    {"no_adapter", {"--batch", "5"}, "adapters=0", 3},
    {"open_refused", {"--batch", "5"}, "fail=FT_Open:3", 3},
    {"configuration_refused", {"--batch", "5"}, "fail=FT_SetBaudRate:7", 3},
    {"serial_not_found", {"--batch", "--serial=NOPE", "5"}, "", 3},
    {"index_beyond_the_list", {"--batch", "--index=4", "5"}, "adapters=2", 3},
    {"listing_fails", {"--list"}, "list_fail=4", 3},
    {"image_missing", {"--batch", "--image=/nonexistent", "5"}, "", 4},
    {"image_is_a_directory", {"--batch", "--image=/tmp", "5"}, "", 4},
    {"log_cannot_be_opened", {"--batch", "--log=/nonexistent/runs.jsonl", "5"}, "", 5},
    {"traced", {"--batch", "--trace=4", "5"}, "", 0},
    {"trace_level_malformed", {"--batch", "--trace=x", "5"}, "", 2},
    {"trace_file_without_trace", {"--batch", "--trace-file=t.log", "5"}, "", 2},
    {"trace_file_cannot_be_opened", {"--batch", "--trace", "--trace-file=/nonexistent/t.log", "5"}, "", 5},
    {"help_opens_no_trace_file", {"--help", "--trace", "--trace-file=/nonexistent/t.log"}, "", 0},
    {"list_traced", {"--list", "--trace=1"}, "adapters=2", 0},
    {"list_trace_file_cannot_be_opened", {"--list", "--trace", "--trace-file=/nonexistent/t.log"}, "", 5},
    {"gang_flashed", {"--batch", "--all", "5"}, "adapters=2,units=each", 0},
    {"gang_flashed_with_prompt", {"--all", "5"}, "adapters=2,units=each", 0},
    {"gang_one_breaks_off", {"--batch", "--all", "5"}, "adapters=2,units=each,a1.break_block=5", 1},
    {"gang_one_breaks_off_with_prompt", {"--all", "5"}, "adapters=2,units=each,a1.break_block=5", 1},
    {"gang_first_cannot_be_opened",
     {"--batch", "--serial=SIM00001", "--serial=SIM00002", "5"},
     "adapters=2,units=each,fail=FT_OpenEx:3,a1.break_block=5",
     3},
    {"gang_conflict", {"--batch", "--all", "--index=0", "5"}, "adapters=2,units=each", 2},
    {"gang_without_adapters", {"--batch", "--all", "5"}, "adapters=0", 3},
    {"gang_image_missing", {"--batch", "--all", "--image=/nonexistent", "5"}, "adapters=2,units=each", 4},
};
// Takes the name without an index, unlike the table above, so two rows with the same name would be
// refused by GoogleTest.
INSTANTIATE_TEST_SUITE_P(Table, ExitStatusTable, testing::ValuesIn(kExitCases),
                         [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// ---- nothing is touched before the command line is accepted -------------

TEST(UsageError, PrintsTheReasonAndUsageOnStandardErrorAndTouchesNoAdapter) {
    const ConsoleRun r = run({"--batch", "--serial"}, "");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors,
              "tarvo-flash: option '--serial' needs a value\n"
              "Usage: tarvo-flash [ADDRESS]\n"
              "       tarvo-flash [OPTION]... [ADDRESS]\n"
              "Try 'tarvo-flash --help' for more information.\n");
    // An empty transcript asks for more than the absence of "open": a mere listing of the adapters
    // would fail this too.
    EXPECT_EQ(r.transcript, "") << "the simulated adapters were never even listed";
}

TEST(UsageError, ALogThatCannotBeOpenedStopsTheRunBeforeAnyAdapter) {
    const ConsoleRun r = run({"--batch", "--log=/nonexistent/runs.jsonl", "5"}, "");
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.output, "");
    // The reason is the system's own text.
    const std::string said = "tarvo-flash: cannot open the log '/nonexistent/runs.jsonl': ";
    // rfind with position 0 looks only at the start, so this is a test for a prefix.
    EXPECT_EQ(r.errors.rfind(said, 0), 0u) << r.errors;
    // One character is left for the line end, so at least one more has to be there as the reason.
    // This is all that is asked where the system's wording is not fixed.
    EXPECT_GT(r.errors.size(), said.size() + 1) << r.errors;
#ifndef _WIN32
    EXPECT_EQ(r.errors, said + "No such file or directory\n");
#endif
    // Rules out only that an adapter was opened; the transcript need not be empty here.
    EXPECT_FALSE(contains(r.transcript, "open"));
}

TEST(ImageFile, OneThatCannotBeLoadedEndsTheRunBeforeAnyAdapterIsOpened) {
    // One path that does not exist and one that is a directory, so both ways of being refused are
    // seen to come before the first open.
    for (const char* path : {"/nonexistent/release.bin", "/tmp"}) {
        const ConsoleRun r = run({"--batch", std::string("--image=") + path, "5"}, "");
        EXPECT_EQ(r.exit_code, 4) << path;
        EXPECT_FALSE(contains(r.transcript, "open")) << path << "\n" << r.transcript;
    }
}

// ---- the wire shows what the options chose -----------------------------

TEST(AdapterChoice, EachWayOfNamingTheSecondAdapterFlashesThroughItAlone) {
    // The two serial numbers differ in their last character only, so a comparison that stopped
    // early would take the wrong adapter. The unit is placed behind the second one.
    const std::string scenario = "adapters=2,unit_adapter=1,a0.serial=FT123456A,a1.serial=FT123456B";
    for (const std::vector<std::string>& choice :
         std::vector<std::vector<std::string>>{{"--serial", "FT123456B"}, {"--port", "sim1"}, {"--index", "1"}}) {
        std::vector<std::string> args = choice;
        args.insert(args.end(), {"--batch", "7"});
        const ConsoleRun r = run(args, scenario);
        EXPECT_EQ(r.exit_code, 0) << choice[0] << r.output;
        EXPECT_TRUE(contains(r.output, "Adapter: FT123456B \"USB Serial Cable Sim\" at sim1\n")) << r.output;
        // The transcript marks each adapter's events with its index in brackets. Both checks are
        // needed: the second adapter was opened, and the first was not even tried.
        EXPECT_TRUE(contains(r.transcript, "[1] open")) << choice[0];
        EXPECT_FALSE(contains(r.transcript, "[0] open")) << choice[0] << ": the first port was opened";
    }
}

TEST(AdapterChoice, WithoutAChoiceTheFirstAdapterThatOpensIsTaken) {
    // The first adapter opens but is refused while it is being configured, so the programme has to
    // go on to sim1. Without a second adapter named in the scenario the same refusal ends the run
    // with 3 in the table above.
    const ConsoleRun r = run({"--batch", "7"}, "adapters=2,unit_adapter=1,fail=FT_SetBaudRate:7");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.transcript, "[0] open"));
    EXPECT_TRUE(contains(r.output, "Adapter: SIM00002 \"USB Serial Cable Sim\" at sim1\n")) << r.output;
}

TEST(HardwareReset, EntersTheBootloaderByAnRtsPulseAndSendsNoBootCommand) {
    const ConsoleRun r = run({"--batch", "--hw-reset", "5"}, "");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<double> on = event_times(r.transcript, "rts on");
    const std::vector<double> off = event_times(r.transcript, "rts off");
    // Exactly one pulse is allowed. These are ASSERTs because the first element of each list is
    // read next, which an empty list does not have.
    ASSERT_EQ(on.size(), 1u) << r.transcript.substr(0, 400);
    ASSERT_EQ(off.size(), 1u);
    // The times are read from the transcript in seconds, so the pulse may last from 99.5 to 100.5
    // ms.
    EXPECT_NEAR(off[0] - on[0], 0.100, 0.0005) << "RTS is held for 100 ms";
    EXPECT_FALSE(contains(r.transcript, "host> 55 06 AA")) << "no raw boot command";
}

TEST(Deadline, ADeadlineThatIsNotReachedLeavesTheRunAsItWas) {
    const ConsoleRun plain = run({"--batch", "5"}, "resend_block=7:3");
    const ConsoleRun bounded = run({"--batch", "--deadline=60", "5"}, "resend_block=7:3");
    EXPECT_EQ(bounded.exit_code, 0);
    EXPECT_EQ(bounded.output, plain.output);
    // The transcripts carry the time of each event, so this also shows that the deadline shifts
    // nothing. Such a comparison holds only because the simulated clock gives the same times on
    // every run.
    EXPECT_EQ(bounded.transcript, plain.transcript);
}

TEST(Deadline, EndsAnEndlessResendLoopAtTheDeadline) {
    const ConsoleRun r = run({"--batch", "--deadline=5", "5"}, "resend_block=7:forever");
    EXPECT_EQ(r.exit_code, 1);
    // The last write on the wire is no later than the deadline.
    const std::vector<double> writes = event_times(r.transcript, "host>");
    // Guards back() below, which must not be called on an empty list.
    ASSERT_FALSE(writes.empty());
    const double last = writes.back();
    // The lower bound shows that the resends went on until shortly before the deadline; a run that
    // gave up early would also end with 1 and pass without it.
    EXPECT_GT(last, 4.9);
    EXPECT_LE(last, 5.0);
}

// ---- the run log ----------------------------------------------------------

class RunLogFile : public testing::Test {
protected:
    // Parses each line strictly: json::parse throws on a line that is not whole JSON, an empty one
    // included, and the test fails. A log that holds a torn line on purpose therefore cannot be
    // read through this.
    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(path_);
        std::string line;
        while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    TempFile file_{"tarvo-runlog"};
    // Must stay declared after file_: members are set up in the order of their declaration, and
    // the path comes from the file.
    const std::string path_ = file_.name();
};

// The name the record's "host" has to equal. Where Windows has no COMPUTERNAME set, that is the
// empty text.
std::string host_name() {
#if defined(_WIN32)
    const char* name = std::getenv("COMPUTERNAME");
    return name != nullptr ? name : "";
#else
    char name[256] = {};
    // gethostname may leave out the terminating zero when it cuts a long name. The buffer starts
    // zeroed and its last byte is held back, so the text ends in any case.
    gethostname(name, sizeof name - 1);
    return name;
#endif
}

TEST_F(RunLogFile, RecordsEveryFieldOfAFlashedUnit) {
    // The scenario's 100 blocks match the size of the release file, and its three resends of block
    // 7 are the count expected under "resends" below.
    const ConsoleRun r =
        run({"--batch", "--log", path_, "--image", "@IMAGE@", "5"}, "image=none,blocks=100,resend_block=7:3");
    ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
    const std::vector<nlohmann::json> log = records();
    ASSERT_EQ(log.size(), 1u);
    const nlohmann::json& e = log[0];
    const std::string time = e.at("time");
    // In this pattern 'd' stands for any digit and every other character for itself, so the form
    // of the time is checked but not its value.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    // An ASSERT because the loop indexes the time by the pattern's length.
    ASSERT_EQ(time.size(), shape.size()) << time;
    for (size_t i = 0; i < shape.size(); ++i) {
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(time[i])) != 0 : time[i] == shape[i])
            << time;
    }
    EXPECT_EQ(e.at("host"), host_name());
    EXPECT_EQ(e.at("programme"), std::string("tarvo-flash ") + TARVO_VERSION);
    EXPECT_EQ(e.at("serial"), "SIM00001");
    EXPECT_EQ(e.at("port"), "sim0");
    EXPECT_EQ(e.at("address"), 5);
    EXPECT_EQ(e.at("image"), release_file().path());
    // 100 blocks of 64 bytes, so 6400.
    EXPECT_EQ(e.at("image_size"), RELEASE_BLOCKS * 64);
    EXPECT_EQ(e.at("image_crc32"), RELEASE_CRC32);
    EXPECT_EQ(e.at("result"), "flashed");
    EXPECT_EQ(e.at("exit_status"), 0);
    EXPECT_EQ(e.at("status"), 0);
    EXPECT_EQ(e.at("status_name"), "VX_OK");
    EXPECT_EQ(e.at("stage"), "ProgramStart");
    EXPECT_EQ(e.at("status_text"), "Elapsed time= 0:00");
    // A range rather than an exact figure, so small changes in the protocol's timing do not break
    // the test: more than 100 ms and less than 2 s.
    EXPECT_GT(e.at("elapsed_ms").get<uint64_t>(), 100u);
    EXPECT_LT(e.at("elapsed_ms").get<uint64_t>(), 2000u);
    EXPECT_EQ(e.at("resends"), 3);
    EXPECT_EQ(e.at("deadline_passed"), false);
}

TEST_F(RunLogFile, AppendsOneLinePerRunAndRecordsFailuresWithTheirStage) {
    // Each run has an address of its own, 5 to 9, by which its record is known again. The statuses
    // are ASSERTs because the comparison below goes by the records' positions.
    ASSERT_EQ(run({"--batch", "--log=" + path_, "5"}, "").exit_code, 0);
    ASSERT_EQ(run({"--batch", "--log=" + path_, "6"}, "verify=EE").exit_code, 1);
    ASSERT_EQ(run({"--batch", "--log=" + path_, "--serial=NOPE", "7"}, "").exit_code, 3);
    ASSERT_EQ(run({"--batch", "--log=" + path_, "--image=/nonexistent", "8"}, "").exit_code, 4);
    ASSERT_EQ(run({"--batch", "--log=" + path_, "--deadline=1", "9"}, "resend_block=7:forever").exit_code, 1);
    ASSERT_EQ(run({"--batch", "--log=" + path_, "--bogus"}, "").exit_code, 2);  // no run, no record

    const std::vector<nlohmann::json> log = records();
    // Six runs, five records. The count has to be right before the loop, which uses the record's
    // index to read the table of five.
    ASSERT_EQ(log.size(), 5u);
    struct Expected {
        int address;
        const char* result;
        int exit_status;
        const char* status_name;
        const char* stage;
        // Whether the record names an adapter's serial number. It does not when no adapter was
        // taken: the number asked for in vain, NOPE, is not written as if it were one. The key
        // itself must be there all the same, as at() throws without it.
        bool serial;
    };
    const Expected expected[] = {{5, "flashed", 0, "VX_OK", "ProgramStart", true},
                                 {6, "unit_failed", 1, "ERR_CHECKSUM", "ProgramStart", true},
                                 {7, "no_adapter", 3, "VX_FT_DEVICE_NOT_FOUND", "open()", false},
                                 {8, "image_failed", 4, "FILE_NOT_FOUND", "LoadFile()", false},
                                 {9, "unit_failed", 1, "TIMEOUT_ERROR", "ProgramStart", true}};
    for (size_t i = 0; i < log.size(); ++i) {
        const Expected& x = expected[i];
        EXPECT_EQ(log[i].at("address"), x.address) << i;
        EXPECT_EQ(log[i].at("result"), x.result) << i;
        EXPECT_EQ(log[i].at("exit_status"), x.exit_status) << i;
        EXPECT_EQ(log[i].at("status_name"), x.status_name) << i;
        EXPECT_EQ(log[i].at("stage"), x.stage) << i;
        EXPECT_EQ(log[i].at("serial").is_string(), x.serial) << i;
    }
    EXPECT_EQ(log[1].at("status"), 0x4003);
    // The image could not be loaded, so its field is null, not the path that was asked for.
    EXPECT_EQ(log[3].at("image"), nullptr);
    EXPECT_EQ(log[4].at("deadline_passed"), true);
    // Whole tenths of a second: 10 stands for 1000 to 1099 ms, so the run may go past its deadline
    // of one second by less than 100 ms.
    EXPECT_EQ(log[4].at("elapsed_ms").get<uint64_t>() / 100, 10u) << "stopped at about one second";
}

TEST_F(RunLogFile, TextsThatAreNotUtf8AreKeptAsReplacementCharacters) {
    // The bytes FF and FE occur nowhere in UTF-8. Written raw they would make the line invalid
    // JSON, and records() would throw.
    const ConsoleRun r = run({"--batch", "--log=" + path_, "5"}, "a0.serial=SN\xff\xfe");
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    const std::vector<nlohmann::json> log = records();
    ASSERT_EQ(log.size(), 1u);
    // Each bad byte becomes one U+FFFD, which is EF BF BD in UTF-8, so two bytes give two of them
    // after "SN".
    EXPECT_EQ(log[0].at("serial"), "SN\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A power cut amid a write leaves the log's last line without its end: the
// torn line stays as it is, and the next record starts on a line of its own
// (not glued onto it, where a reader would lose both).
TEST_F(RunLogFile, ALogWhoseLastLineWasTornGetsTheNextRecordOnALineOfItsOwn) {
    // One whole line, then one that ends inside a key without a line end.
    const std::string before = "{\"result\": \"flashed\"}\n{\"time\": \"2026-12-17T01:02:03Z\", \"resu";
    {
        // The block around the stream closes it, so the text is on file before the programme opens
        // the log. Binary mode keeps '\n' a single byte, which the comparison by size below relies
        // on.
        std::ofstream torn(path_, std::ios::binary | std::ios::trunc);
        torn << before;
    }
    ASSERT_EQ(run({"--batch", "--log=" + path_, "5"}, "").exit_code, 0);
    ASSERT_EQ(run({"--batch", "--log=" + path_, "6"}, "").exit_code, 0);
    std::ifstream in(path_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The old bytes must stand unchanged, followed by exactly one line end and the start of a new
    // record.
    ASSERT_EQ(text.rfind(before + "\n{", 0), 0u) << text;
    // Starts behind the torn line and the line end added to it, so that only the two new records
    // are parsed.
    std::istringstream lines(text.substr(before.size() + 1));
    std::vector<nlohmann::json> appended;
    // An empty line would make the parse throw, so this also shows that the second run added no
    // further line end: the first run's record was complete.
    for (std::string line; std::getline(lines, line);) appended.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(appended.size(), 2u) << text;
    EXPECT_EQ(appended[0].at("address"), 5);
    EXPECT_EQ(appended[1].at("address"), 6);
    EXPECT_EQ(text.back(), '\n');
}

#if !defined(_WIN32)
// A full disk takes no record: exit status 5, and the unit's outcome is
// still told on the console (here: it was flashed).
TEST(RunLog, AFullDiskIsExitStatusFiveWithTheOutcomeStillTold) {
    // One run that flashes the unit and one whose verification fails, so that 5 is seen to replace
    // both 0 and 1.
    for (const char* scenario : {"", "verify=EE"}) {
        const ConsoleRun r = run({"--batch", "--log=/dev/full", "5"}, scenario);
        EXPECT_EQ(r.exit_code, 5) << scenario;
        // Compares two truth values: the success line must be there with the empty scenario and
        // must be missing with the other.
        EXPECT_EQ(contains(r.output, "Device is flashed successfully."), std::string(scenario).empty()) << r.output;
        EXPECT_TRUE(contains(r.errors,
                             "tarvo-flash: the record of this run could not be written to '/dev/full': "
                             "No space left on device\n"))
            << r.errors;
    }
}

// Opening a FIFO for writing normally waits until somebody reads from it, which here would hang
// the run for good. The expected text is the system's for ENXIO, the answer to an open that does
// not wait and finds no reader.
TEST(RunLog, AFifoNobodyReadsIsRefusedAtOnceRatherThanWaitedFor) {
    const TempFolder folder("tarvo-runlog-fifo");
    const std::string fifo = (folder.path() / "log").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ConsoleRun r = run({"--batch", "--log=" + fifo, "5"}, "");
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.errors, "tarvo-flash: cannot open the log '" + fifo + "': No such device or address\n");
}
#endif

// ---- information ----------------------------------------------------------

// CRC-32 bit by bit, apart from the programme's table.
uint32_t reference_crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    // Taken as unsigned char because a plain char may be signed: a byte of 0x80 would then be
    // widened to 0xFFFFFF80 and spoil the upper bits.
    for (unsigned char b : bytes) {
        crc ^= b;
        // 0 - (crc & 1) is all ones when the bit shifted out is 1 and zero otherwise, so the
        // polynomial is mixed in only for a 1, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    // The final inversion turns the untouched start value into 0, the CRC of an empty input.
    return ~crc;
}

TEST(Version, NamesTheProgrammeTheBuiltInFirmwareAndItsImage) {
    std::ifstream in(TARVO_FIRMWARE_IMAGE, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", reference_crc32(image));

    // The stand-in image is named as what it is, never as firmware.
    const bool standin = std::string(TARVO_BUILTIN_IMAGE_NAME) != TARVO_FIRMWARE_VERSION;
    const std::string firmware =
        standin ? "Built-in firmware: none; the built-in image is the stand-in image, which is not firmware.\n"
                  "Flash a release file with --image=FILE.\n"
                : std::string("Built-in firmware: ") + TARVO_FIRMWARE_VERSION + "\n";
    for (const char* request : {"--version", "-V"}) {
        const ConsoleRun r = run({request}, "");
        EXPECT_EQ(r.exit_code, 0);
        // Compares the beginning only: the SHA-256 that follows its label is not checked here.
        // Size and CRC come from the image file itself, so they follow a new image without a
        // change to this test.
        ASSERT_EQ(r.output.rfind(std::string("tarvo-flash ") + TARVO_VERSION + "\n" + firmware +
                                     "Built-in image: " + std::to_string(image.size()) + " bytes, CRC-32 " + crc +
                                     "\n" + "Built-in image SHA-256: ",
                                 0),
                  0u)
            << r.output;
        EXPECT_EQ(r.transcript, "");
    }
}

TEST(List, OneLinePerAdapterWithItsPortChipStateAndPlace) {
    const ConsoleRun r =
        run({"--list"}, "adapters=3,a1.serial=FT123456A,a2.description=Bench cable,a2.location=3-2.4:1.1");
    EXPECT_EQ(r.exit_code, 0);
    // Tab-separated columns: index, serial number, description, port, chip, state, location. A
    // setting for one adapter changes its own column alone; the rest keep defaults numbered by
    // adapter, such as sim1 and 1-1.2 for index 1.
    EXPECT_EQ(r.output,
              "0\tSIM00001\tUSB Serial Cable Sim\tsim0\tFT232R\tavailable\t1-1.1\n"
              "1\tFT123456A\tUSB Serial Cable Sim\tsim1\tFT232R\tavailable\t1-1.2\n"
              "2\tSIM00003\tBench cable\tsim2\tFT232R\tavailable\t3-2.4:1.1\n");
    EXPECT_EQ(r.errors, "");
    EXPECT_FALSE(contains(r.transcript, "open")) << "listing opens no adapter";
}

TEST(List, SaysSoWhenThereIsNoAdapterOrTheListFails) {
    const ConsoleRun none = run({"--list"}, "adapters=0");
    // No adapter is an answer, not a failure: status 0, nothing on standard output for a reader of
    // the list to trip over, and the remark on standard error.
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.output, "");
    EXPECT_EQ(none.errors, "tarvo-flash: no FTDI adapter found.\n");

    const ConsoleRun failed = run({"--list"}, "list_fail=4");
    EXPECT_EQ(failed.exit_code, 3);
    EXPECT_EQ(failed.output, "");
    // The simulated listing error 4 appears in the low digits of the programme's status, 0xF104,
    // which is 61700 in decimal.
    EXPECT_EQ(failed.errors, "tarvo-flash: the adapters could not be listed: {61700(0xF104): VX_FT_IO_ERROR}\n");
}

// --color: the option form's outcome line in green or red, on a terminal
// only; NO_COLOR turns the default off; the classic form never paints.
TEST(Colour, TheOutcomeLineIsPaintedOnATerminalOnly) {
    // Also the probe for terminals: -1 means that none can be had, so this run has to come first.
    // It runs with NO_COLOR=1, the helper's default, and so shows that --color=always outweighs
    // it.
    const ConsoleRun always = run_console_on_terminal({"--batch", "--color=always", "5"}, "");
    if (always.exit_code == -1) GTEST_SKIP() << "no pseudo-terminals here";
    EXPECT_EQ(always.exit_code, 0) << always.errors;
    EXPECT_TRUE(contains(always.output, "\x1b[32mDevice is flashed successfully.\x1b[0m")) << always.output;

    // The null third argument leaves NO_COLOR unset, so this shows the default without --color.
    const ConsoleRun automatic = run_console_on_terminal({"--batch", "5"}, "", nullptr);
    EXPECT_TRUE(contains(automatic.output, "\x1b[32mDevice is flashed successfully.\x1b[0m")) << automatic.output;

    const ConsoleRun failed = run_console_on_terminal({"--batch", "--color=always", "5"}, "break_block=5");
    EXPECT_EQ(failed.exit_code, 1) << failed.errors;
    // 31 is red and 32 above is green; the reset at the end keeps the colour from running on into
    // later lines.
    EXPECT_TRUE(contains(failed.output, "\x1b[31mProgramStart : {36868(0x9004): CMD_RESPONSE_UNSUCCESS}\x1b[0m"))
        << failed.output;

    // Four reasons for plain text, each enough by itself. The third shows that a pipe stays
    // unpainted even with --color=always.
    for (const ConsoleRun& plain : {run_console_on_terminal({"--batch", "5"}, ""),  // NO_COLOR=1
                                    run_console_on_terminal({"--batch", "--color=never", "5"}, "", nullptr),
                                    run_console({"--batch", "--color=always", "5"}, ""),  // a pipe
                                    run_console_on_terminal({"5"}, "", nullptr)}) {       // the classic form
        // Looks for the common start of the colour sequences, so green and red are both ruled out.
        EXPECT_FALSE(contains(plain.output, "\x1b[3")) << plain.output;
        EXPECT_TRUE(contains(plain.output, "Device is flashed successfully.")) << plain.output;
    }
}

// The options --help names, the manual page names, and no others.
std::set<std::string> long_options_in(const std::string& text) {
    std::set<std::string> names;
    // Goes on two characters after each find. A name is made of small letters and dashes, so
    // "--image=FILE" gives "image" and "--hw-reset" gives "hw-reset".
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-')) ++end;
        while (end > at + 2 && text[end - 1] == '-') --end;
        // A bare "--" has no name, and a longer row of dashes is a rule or a line in the text;
        // neither is taken for an option.
        if (end > at + 2 && text[at + 2] != '-') names.insert(text.substr(at + 2, end - at - 2));
    }
    return names;
}

TEST(Help, NamesTheSameOptionsAsTheManualPage) {
    const ConsoleRun r = run({"--help"}, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.transcript, "");
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/app/cli/tarvo-flash.1");
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // troff writes a dash as "\-".
    for (size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
    const std::set<std::string> in_help = long_options_in(r.output);
    // Without this, a search that found nothing in either text would compare two empty sets and
    // pass.
    EXPECT_TRUE(in_help.count("deadline") == 1 && in_help.count("hw-reset") == 1) << "the options are found";
    EXPECT_EQ(long_options_in(page), in_help);
    // Every exit status of the help's table is in the manual page too.
    for (const char* line : {"0  the unit was flashed", "5  the --log record could not be written"}) {
        EXPECT_TRUE(contains(r.output, line)) << line;
    }
    // The page needs an entry for each status from 0 to 5, so a new status has to be added there
    // and to this bound.
    for (int status = 0; status <= 5; ++status) {
        EXPECT_TRUE(contains(page, ".IP " + std::to_string(status))) << status;
    }
    // Ties the page to the build's version: raising the version without changing the page fails
    // here.
    EXPECT_TRUE(contains(page, std::string("\"tarvo-flash ") + TARVO_VERSION + "\""))
        << "the page's header names the programme's version";
}

}  // namespace
