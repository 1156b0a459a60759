// The stand-in image never reaches a unit by accident: a programme linked
// with the refusing policy stops before it lists or opens any adapter, one
// linked with the allowing policy goes on to open the adapter.
//
// The probes are the console programme linked with the driver test double
// and one policy object each; they write every driver call they made to a
// file. The real programme, tarvo-flash, runs in a mount namespace of its
// own where sysfs lists no adapter (/sys/bus hidden under an empty tmpfs),
// so that no adapter this machine may have, and no unit behind one, is ever
// reached. Where no such namespace can be made (it takes root on Linux, and
// there is none on Windows), a build that refuses the stand-in is run as it
// is, and one that allows it is not run.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/firmware.h"
#include "firmware/standin_image.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_file.h"
#include "tests/support/text_lines.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif

namespace {

struct ProgrammeRun {
    std::string out;
    std::string err;
    std::string driver_log;
    int exit_code = -1;
};

constexpr int NO_NAMESPACE = 125;

// The programme in a mount namespace of its own whose /sys/bus is an empty
// tmpfs: sysfs lists no adapter there. Exit code NO_NAMESPACE when no such
// namespace can be made.
ChildRun run_without_adapters(const char* exe, const std::string& log) {
#if defined(__linux__)
    ChildOptions options;
    options.environment = {{"TARVO_DRIVER_LOG", log}};
    options.before_start = [] {
        const bool hidden = unshare(CLONE_NEWNS) == 0 &&
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                            mount("tarvo-no-adapters", "/sys/bus", "tmpfs", 0, nullptr) == 0;
        return hidden ? 0 : NO_NAMESPACE;
    };
    return run_child_with(exe, {"5"}, options);
#else
    (void)exe;
    (void)log;
    ChildRun r;
    r.exit_code = NO_NAMESPACE;
    return r;
#endif
}

// The programme with these arguments, the driver calls it made written to
// a file of the run's own; with `hide_adapters` (the unit address 5 alone),
// where sysfs lists no adapter (exit code NO_NAMESPACE where that cannot be
// had).
ProgrammeRun run_programme(const char* exe, const std::vector<std::string>& args, bool hide_adapters) {
    const TempFile log("tarvo-standin-log");
    const ChildRun child = hide_adapters ? run_without_adapters(exe, log.name())
                                         : run_child(exe, args, {{"TARVO_DRIVER_LOG", log.name()}});
    ProgrammeRun r;
    // A console in text mode (Windows) ends its lines with CR LF.
    r.out = with_lf_line_ends(child.output);
    r.err = with_lf_line_ends(child.errors);
    r.exit_code = child.exit_code;
    r.driver_log = read_text_file(log.name());
    return r;
}

ProgrammeRun run(const char* exe, bool hide_adapters = false) { return run_programme(exe, {"5"}, hide_adapters); }

// The banner of the classic form, or of the option form, which names the
// stand-in image as what it is.
std::string banner(bool option_form = false) {
    return std::string("\nOndrel ( ") + TARVO_SDK_URL +
           " )\nProgrammer for Tarvo family devices.\n\n\nTry to flash Tarvo unit on address 5\n"
           "*** Update firmware to : " +
           (option_form ? TARVO_BUILTIN_IMAGE_NAME : TARVO_FIRMWARE_VERSION) + " ***\n";
}

const char REFUSAL[] = "Refused: the image to flash is the stand-in image";

void expect_refused(const ProgrammeRun& r) {
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, banner() + "\nPress ENTER to continue.\n");
    EXPECT_EQ(r.err.rfind(REFUSAL, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("-DTARVO_FIRMWARE_IMAGE="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-DTARVO_STANDIN_FLASHING=ON"), std::string::npos) << r.err;
}

// No adapter: the run goes as far as the open, which finds none.
void expect_ran_to_the_open(const ProgrammeRun& r) {
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + "open() : {61440(0xF000): NO_FTDI_COMM_DEVICES}\n\nPress ENTER to continue.\n");
    EXPECT_EQ(r.err, "tarvo-flash: no FTDI adapter is attached (or the adapters cannot be listed); check the cable.\n");
}

bool build_carries_the_standin() { return is_standin_image(firmware_image, firmware_image_size); }

TEST(StandinPolicy, TheRefusingPolicyStopsBeforeAnyDriverCall) {
    const ProgrammeRun r = run(TARVO_PROBE_REFUSED);
    if (!build_carries_the_standin()) {
        expect_ran_to_the_open(r);  // a release image passes
        return;
    }
    expect_refused(r);
    // Nothing listed, opened or sent: the one call is the transport's close
    // of its null handle when the engine is deleted, which every run makes.
    EXPECT_EQ(r.driver_log, "FT_Close(null)\n");
}

TEST(StandinPolicy, TheAllowingPolicyGoesOnToOpenTheAdapter) {
    const ProgrammeRun r = run(TARVO_PROBE_ALLOWED);
    expect_ran_to_the_open(r);
    // The adapters are listed once, the run's snapshot of them: none, so
    // nothing is opened, and the advice speaks from the same list.
    EXPECT_EQ(r.driver_log, "FT_ListDevices(count, null, 0x80000000)\nFT_Close(null)\n");
}

// tarvo-flash itself, as this build made it: without TARVO_STANDIN_FLASHING
// it refuses the stand-in, with it it goes on to the (absent) adapter.
TEST(StandinPolicy, TheRealProgrammeRefusesTheStandinUnlessTheBuildAllowsIt) {
    if (!build_carries_the_standin()) GTEST_SKIP() << "this build carries a release image";
    ProgrammeRun r = run(TARVO_FLASH_EXE, true);
    if (r.exit_code == NO_NAMESPACE) {
        if (TARVO_STANDIN_FLASHING_ALLOWED) {
            GTEST_SKIP() << "no private mount namespace here: an adapter on this machine could be reached";
        }
        r = run(TARVO_FLASH_EXE);
    }
    if (TARVO_STANDIN_FLASHING_ALLOWED) {
        expect_ran_to_the_open(r);
    } else {
        expect_refused(r);
    }
}

// ---- the option form ------------------------------------------------------

std::vector<uint8_t> file_bytes(const std::string& path) {
    const std::string text = read_text_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

ProgrammeRun run_options(const char* exe, const std::vector<std::string>& args) {
    return run_programme(exe, args, false);
}

TEST(StandinPolicyOptions, TheBuiltInStandinIsRefusedWithTheImageStatusBeforeAnyDriverCall) {
    if (!build_carries_the_standin()) GTEST_SKIP() << "this build carries a release image";
    const ProgrammeRun r = run_options(TARVO_PROBE_REFUSED, {"--batch", "5"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, banner(true));
    EXPECT_EQ(r.err.rfind(REFUSAL, 0), 0u) << r.err;
    EXPECT_EQ(r.driver_log, "");
}

TEST(StandinPolicyOptions, AnImageFileIsJudgedByItsContentWhateverItsName) {
    const TempFile standin("release-610", file_bytes(std::string(TARVO_SOURCE_DIR) + "/firmware/standin_image.bin"));
    std::vector<uint8_t> release(64 * 100);
    for (size_t k = 0; k < release.size(); ++k) release[k] = static_cast<uint8_t>(k * 31 + 7);
    const TempFile real("release-611", release);
    const TempFile log_file("tarvo-standin-runlog");

    const ProgrammeRun refused =
        run_options(TARVO_PROBE_REFUSED, {"--batch", "--log", log_file.name(), "--image", standin.name(), "5"});
    EXPECT_EQ(refused.exit_code, 4);
    EXPECT_EQ(refused.err.rfind("Refused: the image file '" + standin.name() + "' is the stand-in image", 0), 0u)
        << refused.err;
    // The file is read and judged before any engine is made: not one
    // driver call, nothing listed or opened.
    EXPECT_EQ(refused.driver_log, "");
    const std::string record = read_text_file(log_file.name());
    EXPECT_NE(record.find("\"result\":\"image_refused\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"status\":null"), std::string::npos) << record;

    // A release file goes on to the (absent) adapter under either policy, and
    // the stand-in under the allowing one.
    for (const auto& [exe, path] :
         {std::pair{TARVO_PROBE_REFUSED, real.name()}, std::pair{TARVO_PROBE_ALLOWED, real.name()},
          std::pair{TARVO_PROBE_ALLOWED, standin.name()}}) {
        const ProgrammeRun r = run_options(exe, {"--batch", "--image", path, "5"});
        EXPECT_EQ(r.exit_code, 3) << exe << " " << path << r.err;
        EXPECT_NE(r.out.find("open() : {61440(0xF000): NO_FTDI_COMM_DEVICES}"), std::string::npos) << r.out;
        EXPECT_NE(r.driver_log.find("FT_ListDevices(count, null, 0x80000000)"), std::string::npos) << r.driver_log;
    }
}

}  // namespace
