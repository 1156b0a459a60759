// The Windows driver backend end to end: tarvo-flash.exe in a folder of its
// own, as an operator installs it, with a stand-in ftd2xx.dll beside it (the
// simulated adapter and unit behind the 21 driver functions, on the real
// clock), with none, with one that lacks a function, and with a file of that
// name that is no DLL at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_file.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string expected_console(const std::string& name) {
    std::string text = read_file(fs::path(TARVO_SOURCE_DIR) / "tests" / "app" / "expected" / (name + ".txt"));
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

enum class Driver { none, standin, incomplete, not_a_dll };

const char* driver_name(Driver driver) {
    switch (driver) {
        case Driver::none: return "none";
        case Driver::standin: return "standin";
        case Driver::incomplete: return "incomplete";
        case Driver::not_a_dll: return "not_a_dll";
    }
    return "?";
}

// Puts the driver of the given kind into a folder as ftd2xx.dll.
void place_driver(Driver driver, const fs::path& folder) {
    const fs::path target = folder / "ftd2xx.dll";
    switch (driver) {
        case Driver::none:
            break;
        case Driver::standin:
            fs::copy_file(TARVO_STANDIN_DRIVER, target);
            break;
        case Driver::incomplete:
            fs::copy_file(TARVO_STANDIN_DRIVER_INCOMPLETE, target);
            break;
        case Driver::not_a_dll:
            std::ofstream(target, std::ios::binary) << "this is no library\n";
            break;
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
    const std::string flash = read_file(rig.file("flash.bin"));
    const std::string image = read_file(TARVO_FIRMWARE_IMAGE);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(flash.size(), image.size());
    EXPECT_TRUE(flash == image) << "the unit's flash differs from the image";
    const std::string wire = with_lf_line_ends(read_file(rig.file("wire.txt")));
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
    *os << c.name << " [beside: " << driver_name(c.beside) << ", current directory: "
        << driver_name(c.in_working_directory) << "]";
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
    {"NoDriver", Driver::none, Driver::none,
     {"tarvo-flash: cannot load the adapter driver ftd2xx.dll: not found beside the programme or in the system "
      "folder (Windows error 126).\n"}},
    {"NotALibrary", Driver::not_a_dll, Driver::none,
     {"tarvo-flash: cannot load the adapter driver ftd2xx.dll: the file is no 64-bit Windows library (Windows "
      "error 193).\n"}},
    {"LacksAFunction", Driver::incomplete, Driver::none,
     {"tarvo-flash: the adapter driver ", "ftd2xx.dll lacks the function FT_SetLatencyTimer\n"}},
    // A DLL of that name in the current directory is never taken.
    {"OnlyInTheCurrentDirectory", Driver::none, Driver::standin,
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
        const ChildRun run = run_child(rig.exe().string(), c.args,
                                       {{"TARVO_SIM_SCENARIO", ""},
                                        {"TARVO_SIM_TRANSCRIPT", rig.file("wire.txt").string()}});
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
    {"OptionFormRefusesTheStandInImage", {"--batch", "5"}, 4, "Refused: the image to flash is the stand-in image",
     true},
    {"OptionFormHelp", {"--help"}, 0, "", false},
    {"OptionFormVersion", {"--version"}, 0, "", false},
    {"OptionFormRefusesItsCommandLine", {"--no-such-option"}, 2, "unrecognised option '--no-such-option'", false},
};
INSTANTIATE_TEST_SUITE_P(Table, WindowsDriverUntouched, testing::ValuesIn(kNoAdapterCases),
                         [](const testing::TestParamInfo<NoAdapterCase>& info) { return std::string(info.param.name); });

}  // namespace
