// The Windows driver backend end to end: tarvo-flash.exe in a folder of its
// own, as an operator installs it, with a stand-in ftd2xx.dll beside it (the
// simulated adapter and unit behind the 21 driver functions and the optional
// call for an adapter's COM port, on the real clock), with one without that
// optional call, with none, with one that lacks a function, and with a file
// of that name that is no DLL at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_file.h"
#include "tests/support/text_lines.h"

namespace {

namespace fs = std::filesystem;

std::string expected_console(const std::string& name) {
    std::string text = read_text_file(fs::path(TARVO_SOURCE_DIR) / "tests" / "app" / "expected" / (name + ".txt"));
    const std::pair<std::string, std::string> settings[] = {{"@SDK_URL@", TARVO_SDK_URL},
                                                            {"@VERSION@", TARVO_FIRMWARE_VERSION}};
    for (const auto& [key, value] : settings)
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

std::string with_crlf_line_ends(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

enum class Driver { none, standin, no_com_port, incomplete, not_a_dll };

const char* driver_name(Driver driver) {
    switch (driver) {
        case Driver::none: return "none";
        case Driver::standin: return "standin";
        case Driver::no_com_port: return "no_com_port";
        case Driver::incomplete: return "incomplete";
        case Driver::not_a_dll: return "not_a_dll";
    }
    return "?";
}

// Puts the driver of the given kind into a folder as ftd2xx.dll.
void place_driver(Driver driver, const fs::path& folder) {
    const fs::path target = folder / "ftd2xx.dll";
    switch (driver) {
        case Driver::none: break;
        case Driver::standin: fs::copy_file(TARVO_STANDIN_DRIVER, target); break;
        case Driver::no_com_port: fs::copy_file(TARVO_STANDIN_DRIVER_NO_COM_PORT, target); break;
        case Driver::incomplete: fs::copy_file(TARVO_STANDIN_DRIVER_INCOMPLETE, target); break;
        case Driver::not_a_dll: std::ofstream(target, std::ios::binary) << "this is no library\n"; break;
    }
}

// A folder with the programme and (maybe) a driver beside it.
class Rig {
public:
    explicit Rig(Driver driver, const char* programme = TARVO_FLASH_EXE) {
        if (folder_.path().empty()) return;
        fs::copy_file(programme, exe());
        place_driver(driver, folder_.path());
    }
    bool ready() const { return !folder_.path().empty() && fs::exists(exe()); }
    fs::path exe() const { return folder_.path() / "tarvo-flash.exe"; }
    fs::path file(const char* name) const { return folder_.path() / name; }

private:
    TempFolder folder_{"tarvo-rig"};
};

bool standin_image_refused() {
    const bool standin_image = std::string(TARVO_FIRMWARE_IMAGE).find("standin_image.bin") != std::string::npos;
    return standin_image && !TARVO_STANDIN_FLASHING_ON;
}

TEST(WindowsDriver, FlashesTheUnitBehindAStandInDriver) {
    if (standin_image_refused()) {
        GTEST_SKIP() << "this tarvo-flash.exe does not flash the stand-in image (configure with "
                        "-DTARVO_STANDIN_FLASHING=ON for test rigs)";
    }
    const Rig rig(Driver::standin);
    ASSERT_TRUE(rig.ready());
    const ChildRun run = run_child(rig.exe().string(), {"5"},
                                   {{"TARVO_SIM_SCENARIO", ""},
                                    {"TARVO_SIM_FLASH", rig.file("flash.bin").string()},
                                    {"TARVO_SIM_TRANSCRIPT", rig.file("wire.txt").string()}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, with_crlf_line_ends(expected_console("success")));
    EXPECT_EQ(run.errors, "");

    // The unit holds the image byte for byte; the wire shows the run.
    const std::string flash = read_text_file(rig.file("flash.bin"));
    const std::string image = read_text_file(TARVO_FIRMWARE_IMAGE);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(flash.size(), image.size());
    EXPECT_TRUE(flash == image) << "the unit's flash differs from the image";
    const std::string wire = with_lf_line_ends(read_text_file(rig.file("wire.txt")));
    EXPECT_NE(wire.find(" open\n"), std::string::npos) << wire.substr(0, 400);
    EXPECT_NE(wire.find("host> 55 06 AA"), std::string::npos) << wire.substr(0, 400);
}

struct MissingCase {
    const char* name;
    Driver beside;                  // the driver in the programme's folder
    Driver in_working_directory;    // one in the current directory only
    std::vector<std::string> says;  // texts on standard error
};

void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << c.name << " [beside: " << driver_name(c.beside)
        << ", current directory: " << driver_name(c.in_working_directory) << "]";
}

class WindowsDriverMissing : public testing::TestWithParam<MissingCase> {};

// The run ends as it ends with no adapter attached; standard error says why
// and which driver package to install.
TEST_P(WindowsDriverMissing, EndsLikeARunWithoutAdapterAndNamesTheDriverToInstall) {
    const MissingCase& c = GetParam();
    const Rig rig(c.beside);
    ASSERT_TRUE(rig.ready());
    const TempFolder elsewhere("tarvo-cwd");
    ASSERT_FALSE(elsewhere.path().empty());
    place_driver(c.in_working_directory, elsewhere.path());

    const ChildRun run = run_child(rig.exe().string(), {},
                                   {{"TARVO_SIM_SCENARIO", ""}, {"TARVO_SIM_FLASH", rig.file("flash.bin").string()}},
                                   elsewhere.path().string());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, with_crlf_line_ends(expected_console("no_adapter_address_none")));
    const std::string errors = with_lf_line_ends(run.errors);
    for (const std::string& text : c.says) EXPECT_NE(errors.find(text), std::string::npos) << errors;
    EXPECT_NE(errors.find("Install FTDI's D2XX driver package for 64-bit Windows"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(rig.file("flash.bin"))) << "a simulated unit was reached";
}

const MissingCase kMissingCases[] = {
    {"NoDriver",
     Driver::none,
     Driver::none,
     {"tarvo-flash: cannot load the adapter driver ftd2xx.dll: not found beside the programme or in the system "
      "folder (Windows error 126).\n"}},
    {"NotALibrary",
     Driver::not_a_dll,
     Driver::none,
     {"tarvo-flash: cannot load the adapter driver ftd2xx.dll: the file is no 64-bit Windows library (Windows "
      "error 193).\n"}},
    {"LacksAFunction",
     Driver::incomplete,
     Driver::none,
     {"tarvo-flash: the adapter driver ", "ftd2xx.dll lacks the function FT_SetLatencyTimer\n"}},
    // A DLL of that name in the current directory is never taken.
    {"OnlyInTheCurrentDirectory",
     Driver::none,
     Driver::standin,
     {"cannot load the adapter driver ftd2xx.dll: not found beside the programme"}},
};
INSTANTIATE_TEST_SUITE_P(Table, WindowsDriverMissing, testing::ValuesIn(kMissingCases),
                         [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// A run that never reaches for an adapter never touches the driver: the
// close of the transport that opened nothing, at the end of every such run,
// loads no DLL and says nothing about one, whether a driver is there or
// not. The programme here refuses the stand-in image it carries, as a
// release build with the default image does.
struct NoAdapterCase {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* says;  // on standard error ("" when nothing is expected)
    bool refusal;      // a refusal of the stand-in image
};

void PrintTo(const NoAdapterCase& c, std::ostream* os) { *os << c.name; }

class WindowsDriverUntouched : public testing::TestWithParam<NoAdapterCase> {};

TEST_P(WindowsDriverUntouched, NoDriverIsLoadedOrMentioned) {
    const NoAdapterCase& c = GetParam();
    if (c.refusal && std::string(TARVO_FIRMWARE_IMAGE).find("standin_image.bin") == std::string::npos) {
        GTEST_SKIP() << "this build carries a release image, which is flashed, not refused";
    }
    for (const Driver driver : {Driver::none, Driver::standin}) {
        SCOPED_TRACE(driver_name(driver));
        const Rig rig(driver, TARVO_FLASH_REFUSING_EXE);
        ASSERT_TRUE(rig.ready());
        const ChildRun run =
            run_child(rig.exe().string(), c.args,
                      {{"TARVO_SIM_SCENARIO", ""}, {"TARVO_SIM_TRANSCRIPT", rig.file("wire.txt").string()}});
        EXPECT_EQ(run.exit_code, c.exit_code);
        const std::string errors = with_lf_line_ends(run.errors);
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        EXPECT_EQ(errors.find("adapter driver"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("D2XX"), std::string::npos) << errors;
        // The stand-in DLL starts its world, and writes this transcript
        // when the process ends, at the first driver call that reaches it.
        EXPECT_FALSE(fs::exists(rig.file("wire.txt"))) << "a driver call reached the DLL";
    }
}

const NoAdapterCase kNoAdapterCases[] = {
    {"ClassicFormRefusesTheStandInImage", {"5"}, 2, "Refused: the image to flash is the stand-in image", true},
    {"OptionFormRefusesTheStandInImage",
     {"--batch", "5"},
     4,
     "Refused: the image to flash is the stand-in image",
     true},
    {"OptionFormHelp", {"--help"}, 0, "", false},
    {"OptionFormVersion", {"--version"}, 0, "", false},
    {"OptionFormRefusesItsCommandLine", {"--no-such-option"}, 2, "unrecognised option '--no-such-option'", false},
};
INSTANTIATE_TEST_SUITE_P(Table, WindowsDriverUntouched, testing::ValuesIn(kNoAdapterCases),
                         [](const testing::TestParamInfo<NoAdapterCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- COM ports --------------------------------------------------------------

// The record of a run in a --log file: its one line, without line end.
std::string log_record(const fs::path& path) {
    std::string text = with_lf_line_ends(read_text_file(path));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

struct ListCase {
    const char* name;
    Driver driver;
    const char* scenario;
    const char* listing;  // standard output of --list, with \n line ends
    const char* errors;   // standard error, with \n line ends
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class WindowsComPortList : public testing::TestWithParam<ListCase> {};

// --list shows each adapter's COM port as the driver tells it; a driver
// without the call leaves the ports out, and the listing is otherwise the
// one a backend that cannot look at its ports gives.
TEST_P(WindowsComPortList, ShowsThePortsTheDriverTells) {
    const ListCase& c = GetParam();
    const Rig rig(c.driver);
    ASSERT_TRUE(rig.ready());
    const ChildRun run =
        run_child(rig.exe().string(), {"--list"},
                  {{"TARVO_SIM_SCENARIO", c.scenario}, {"TARVO_SIM_TRANSCRIPT", rig.file("wire.txt").string()}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(with_lf_line_ends(run.output), c.listing);
    EXPECT_EQ(with_lf_line_ends(run.errors), c.errors);
    // Asking the port opens nothing that stays open, and sends nothing.
    const std::string wire = with_lf_line_ends(read_text_file(rig.file("wire.txt")));
    EXPECT_EQ(wire.find("host>"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("RTS"), std::string::npos) << wire;
}

const ListCase kListCases[] = {
    {"TwoAdapters", Driver::standin, "adapters=2",
     "0\tSIM00001\tUSB Serial Cable Sim\tCOM3\tFT232R\tavailable\t-\n"
     "1\tSIM00002\tUSB Serial Cable Sim\tCOM4\tFT232R\tavailable\t-\n",
     ""},
    {"NumbersAsTheDriverTellsThem", Driver::standin, "adapters=3,a0.com_port=12,a1.com_port=none",
     "0\tSIM00001\tUSB Serial Cable Sim\tCOM12\tFT232R\tavailable\t-\n"
     "1\tSIM00002\tUSB Serial Cable Sim\t-\tFT232R\tavailable\t-\n"
     "2\tSIM00003\tUSB Serial Cable Sim\tCOM5\tFT232R\tavailable\t-\n",
     ""},
    {"DriverWithoutTheCall", Driver::no_com_port, "adapters=2",
     "0\tSIM00001\tUSB Serial Cable Sim\t-\t-\tunknown\t-\n"
     "1\tSIM00002\tUSB Serial Cable Sim\t-\t-\tunknown\t-\n",
     ""},
    // An adapter whose open fails cannot be asked; the others still are.
    {"AnAdapterThatCannotBeOpened", Driver::standin, "adapters=2,a0.fail=FT_Open:4",
     "0\tSIM00001\tUSB Serial Cable Sim\t-\t-\tunknown\t-\n"
     "1\tSIM00002\tUSB Serial Cable Sim\tCOM4\tFT232R\tavailable\t-\n",
     ""},
    // The driver refuses a second open of an adapter that another programme
    // holds: busy, and the operator is told what to do.
    {"AnAdapterHeldElsewhere", Driver::standin, "adapters=2,a1.fail=FT_Open:3",
     "0\tSIM00001\tUSB Serial Cable Sim\tCOM3\tFT232R\tavailable\t-\n"
     "1\tSIM00002\tUSB Serial Cable Sim\t-\t-\tbusy (open in another programme)\t-\n",
     "tarvo-flash: the adapter with serial number SIM00002 is open in another programme (a terminal on its COM "
     "port, or another tarvo-flash).\n"
     "  Close that programme and try again.\n"},
};
INSTANTIATE_TEST_SUITE_P(Table, WindowsComPortList, testing::ValuesIn(kListCases),
                         [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

struct PortCase {
    const char* name;
    const char* port;  // the value of --port
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name << " [" << c.port << "]"; }

class WindowsComPortChosen : public testing::TestWithParam<PortCase> {};

// --port=COM12 in any spelling Windows knows opens the adapter at COM12 (the
// second of three here), and the run's record names its port as Windows
// does. The unit behind it is silent, so that the run ends soon after the
// open; which adapter was opened shows on the wire.
TEST_P(WindowsComPortChosen, OpensTheAdapterAtThatPort) {
    const PortCase& c = GetParam();
    const Rig rig(Driver::standin);
    ASSERT_TRUE(rig.ready());
    const ChildRun run = run_child(
        rig.exe().string(), {"--batch", std::string("--port=") + c.port, "--log=" + rig.file("run.log").string(), "5"},
        {{"TARVO_SIM_SCENARIO", "adapters=3,a1.com_port=12,unit_adapter=1,silent=yes"},
         {"TARVO_SIM_TRANSCRIPT", rig.file("wire.txt").string()}});
    EXPECT_EQ(run.exit_code, 1) << with_lf_line_ends(run.errors);
    const std::string record = log_record(rig.file("run.log"));
    EXPECT_NE(record.find("\"port\":\"COM12\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"serial\":\"SIM00002\""), std::string::npos) << record;
    const std::string wire = with_lf_line_ends(read_text_file(rig.file("wire.txt")));
    EXPECT_NE(wire.find("[1] host>"), std::string::npos) << wire.substr(0, 600);
    EXPECT_EQ(wire.find("[0] host>"), std::string::npos) << wire.substr(0, 600);
    EXPECT_EQ(wire.find("[2] host>"), std::string::npos) << wire.substr(0, 600);
}

const PortCase kPortCases[] = {
    {"AsDeviceManagerShowsIt", "COM12"},
    {"InSmallLetters", "com12"},
    {"AsADevicePath", "\\\\.\\COM12"},
    {"AsADevicePathInMixedCase", "\\\\.\\cOm12"},
};
INSTANTIATE_TEST_SUITE_P(Table, WindowsComPortChosen, testing::ValuesIn(kPortCases),
                         [](const testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

struct NoSuchPortCase {
    const char* name;
    Driver driver;
    const char* port;
};

void PrintTo(const NoSuchPortCase& c, std::ostream* os) { *os << c.name << " [" << c.port << "]"; }

class WindowsComPortMissing : public testing::TestWithParam<NoSuchPortCase> {};

// A port no adapter has, a name that is no COM port, and any port with a
// driver that tells none: nothing is opened, the run ends as one whose
// adapter is not there and points at --list.
TEST_P(WindowsComPortMissing, OpensNothingAndPointsAtTheList) {
    const NoSuchPortCase& c = GetParam();
    const Rig rig(c.driver);
    ASSERT_TRUE(rig.ready());
    const ChildRun run =
        run_child(rig.exe().string(), {"--batch", std::string("--port=") + c.port, "5"},
                  {{"TARVO_SIM_SCENARIO", "adapters=2"}, {"TARVO_SIM_TRANSCRIPT", rig.file("wire.txt").string()}});
    EXPECT_EQ(run.exit_code, 3);
    const std::string errors = with_lf_line_ends(run.errors);
    EXPECT_NE(errors.find(std::string("no adapter with port '") + c.port + "' is attached; 'tarvo-flash --list'"),
              std::string::npos)
        << errors;
    const std::string wire = with_lf_line_ends(read_text_file(rig.file("wire.txt")));
    EXPECT_EQ(wire.find("host>"), std::string::npos) << wire.substr(0, 600);
}

const NoSuchPortCase kNoSuchPortCases[] = {
    {"NoAdapterThere", Driver::standin, "COM9"},
    {"LeadingZero", Driver::standin, "COM03"},
    {"NoComPortName", Driver::standin, "/dev/ttyUSB0"},
    {"DriverWithoutTheCall", Driver::no_com_port, "COM3"},
};
INSTANTIATE_TEST_SUITE_P(Table, WindowsComPortMissing, testing::ValuesIn(kNoSuchPortCases),
                         [](const testing::TestParamInfo<NoSuchPortCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
