// The console, line for line, for every outcome of a flashing run: the
// programme runs as a subprocess against the simulated unit on the virtual
// clock, and its output is compared with files that read as the operator
// sees them (tests/app/expected/).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/console_run.h"

namespace {

// The classic form's banner names the image by its version.
std::string with_build_settings(const std::string& text) {
    return replaced_all(text, {{"@SDK_URL@", TARVO_SDK_URL}, {"@VERSION@", TARVO_FIRMWARE_VERSION}});
}

struct ConsoleCase {
    const char* expected;  // file name in tests/app/expected/, without .txt
    std::vector<std::string> args;
    const char* scenario;
    const char* errors;  // standard error, whole: the advice for the operator
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.expected << " [" << c.scenario << "]"; }

class Console : public testing::TestWithParam<ConsoleCase> {};

TEST_P(Console, PrintsExactlyTheExpectedLines) {
    const ConsoleCase& c = GetParam();
    const ConsoleRun run = run_console(c.args, c.scenario);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, with_build_settings(expected_output(c.expected)));
    EXPECT_EQ(run.errors, c.errors);
}

// What standard error advises for the commonest failures.
const char NO_ADAPTER[] =
    "tarvo-flash: no FTDI adapter is attached (or the adapters cannot be listed); check the cable.\n";
const char NO_BOOTLOADER[] =
    "tarvo-flash: the unit at address 5 did not come into its bootloader.\n"
    "  Check that the unit has power, that the bus is wired to the adapter, and that 5 is the unit's address.\n";
std::string broke_off_at(int block) {
    return "tarvo-flash: the transfer broke off at block " + std::to_string(block) +
           " of 981.\n"
           "  Check the cable and the bus for loose contacts and noise, then flash the unit again;\n"
           "  its firmware is incomplete until then.\n";
}
const std::string BROKE_OFF_AT_3 = broke_off_at(3), BROKE_OFF_AT_5 = broke_off_at(5),
                  BROKE_OFF_AT_10 = broke_off_at(10), BROKE_OFF_AT_300 = broke_off_at(300),
                  BROKE_OFF_AT_500 = broke_off_at(500);
const char NOT_CONFIRMED[] =
    "tarvo-flash: the unit did not confirm the image it received.\n"
    "  Flash it again; if it refuses the image again, the image may not fit this unit.\n";
const char NO_VERIFICATION_BYTE[] =
    "tarvo-flash: the unit took every block but sent no verification byte.\n"
    "  Flash it again; its firmware may be incomplete.\n";
const char OTHER_CHIPS[] =
    "tarvo-flash: no FTDI adapter is attached; the serial ports there belong to other chips:\n"
    "  /dev/ttyACM0 (USB 2341:0043) is driven by cdc_acm, not by ftdi_sio: it is no FTDI adapter.\n"
    "  /dev/ttyUSB1 (USB 1a86:7523) is driven by ch341-uart, not by ftdi_sio: it is no FTDI adapter.\n"
    "  The programme drives FTDI adapters only (USB vendor 0403); use one of them.\n";

const ConsoleCase kAddressCases[] = {
    {"no_adapter_address_none", {}, "adapters=0", NO_ADAPTER},
    {"no_adapter_address_12abc", {"12abc"}, "adapters=0", NO_ADAPTER},
    {"no_adapter_address_abc", {"abc"}, "adapters=0", NO_ADAPTER},
    {"no_adapter_address_minus3", {"-3", "ignored"}, "adapters=0", NO_ADAPTER},
    {"no_adapter_address_above_range", {"99999999999"}, "adapters=0", NO_ADAPTER},
    {"no_adapter_address_below_range", {"-99999999999"}, "adapters=0", NO_ADAPTER},
};
INSTANTIATE_TEST_SUITE_P(Address, Console, testing::ValuesIn(kAddressCases),
                         [](const testing::TestParamInfo<ConsoleCase>& info) {
                             return std::string(info.param.expected);
                         });

const ConsoleCase kOutcomeCases[] = {
    // no FTDI adapter, but ports of other makers' chips: those are named
    {"no_adapter_address_none",
     {},
     "adapters=0,foreign_port=ttyACM0/cdc_acm/2341:0043,foreign_port=ttyUSB1/ch341-uart/1a86:7523",
     OTHER_CHIPS},
    // open stage
    {"open_refused", {"5"}, "fail=FT_Open:3", ""},
    {"configuration_refused_baud", {"5"}, "fail=FT_SetBaudRate:7", ""},
    {"open_second_adapter_after_first_refuses", {"5"}, "adapters=2,unit_adapter=1,fail=FT_SetBaudRate:7", ""},
    // success by each way into the bootloader
    {"success", {"5"}, "", ""},
    {"success", {"5"}, "raw_answer=2", ""},
    {"success", {"5"}, "raw_answer=none", ""},
    {"success", {"5"}, "ready=42", ""},
    {"success", {"5"}, "resend_block=7:1", ""},
    // the classic form: any argument after the address that asks for nothing is ignored
    {"success", {"5", "anything"}, "", ""},
    {"success", {"5", "-3"}, "", ""},
    // bootloader entry failures
    {"silent_unit", {"5"}, "silent=yes", NO_BOOTLOADER},
    {"wrong_raw_answer_then_silent_hamming",
     {"5"},
     "raw_answer=01:02:03:04:05:06:07,hamming_answer=none",
     NO_BOOTLOADER},
    {"hamming_break", {"5"}, "raw_answer=none,hamming_answer=BB", NO_BOOTLOADER},
    {"hamming_reply_frame", {"5"}, "raw_answer=none,hamming_answer=reply", NO_BOOTLOADER},
    {"hamming_ack_other_command", {"5"}, "raw_answer=none,hamming_answer=ack_cmd:1D", NO_BOOTLOADER},
    {"no_ready_byte", {"5"}, "ready=none", NO_BOOTLOADER},
    // block transfer failures
    {"break_on_block_5", {"5"}, "break_block=5", BROKE_OFF_AT_5.c_str()},
    {"wrong_answer_58_on_block_5", {"5"}, "wrong_answer_block=5:58", BROKE_OFF_AT_5.c_str()},
    {"wrong_answer_00_on_block_5", {"5"}, "wrong_answer_block=5:00", BROKE_OFF_AT_5.c_str()},
    {"ready_answer_on_block_3", {"5"}, "ready_answer_block=3", BROKE_OFF_AT_3.c_str()},
    {"no_answer_on_block_500", {"5"}, "no_answer_block=500", BROKE_OFF_AT_500.c_str()},
    {"write_failure", {"5"}, "fail=FT_Write:4@12x0", BROKE_OFF_AT_10.c_str()},
    {"unplug_on_block_300", {"5"}, "unplug_block=300", BROKE_OFF_AT_300.c_str()},
    {"wrong_verification_byte", {"5"}, "verify=EE", NOT_CONFIRMED},
    {"no_verification_byte", {"5"}, "verify=none", NO_VERIFICATION_BYTE},
};
// Several scenarios share one expected output ("success"), so the index keeps names apart.
INSTANTIATE_TEST_SUITE_P(Outcome, Console, testing::ValuesIn(kOutcomeCases),
                         [](const testing::TestParamInfo<ConsoleCase>& info) {
                             return std::string(info.param.expected) + "_" + std::to_string(info.index);
                         });

#if defined(__linux__) && defined(__x86_64__)
// Whether process `pid` sits in a read of its standard input, as the kernel
// tells it (/proc/PID/syscall: the system call's number, then its
// arguments); waits until it does, or until it has ended (false).
bool waits_in_a_read_of_standard_input(int pid) {
    const std::string where = "/proc/" + std::to_string(pid);
    for (;;) {
        const std::string call = read_text_file(where + "/syscall");
        if (call.rfind("0 0x0 ", 0) == 0) return true;  // read(0, ...) on x86-64
        const std::string stat = read_text_file(where + "/stat");
        const size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] == 'Z') return false;
        std::this_thread::yield();
    }
}

// The classic form's last line asks for Enter, and the programme waits for
// it: once the prompt is out it sits in a read of its standard input until
// the operator presses Enter, and then ends.
TEST(ClassicPrompt, WaitsForEnter) {
    bool waited = false;
    OperatorStep enter{"Press ENTER to continue.", "\n"};
    enter.look = [&](int pid) { waited = waits_in_a_read_of_standard_input(pid); };
    const ConsoleRun run = run_console({"5"}, "", {enter});
    EXPECT_TRUE(waited) << "the programme did not wait for Enter";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, with_build_settings(expected_output("success")));
}
#endif

}  // namespace
