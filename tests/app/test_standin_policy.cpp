// The stand-in image never reaches a unit by accident: a programme linked
// with the refusing policy stops before it lists or opens any adapter, one
// linked with the allowing policy goes on to open the adapter.
//
// The probes are the console programme linked with the driver test double
// and one policy object each; they write every driver call they made to a
// file. The real programme, tarvo-flash, runs in a mount namespace of its
// own where sysfs lists no adapter (/sys/bus hidden under an empty tmpfs),
// so that no adapter this machine may have, and no unit behind one, is ever
// reached. Where no such namespace can be made (it takes root), a build that
// refuses the stand-in is run as it is, and one that allows it is not run.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "firmware/firmware.h"
#include "firmware/standin_image.h"

namespace {

struct ProgrammeRun {
    std::string out;
    std::string err;
    std::string driver_log;
    int exit_code = -1;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string temp_file(const char* what) {
    std::string path = std::string("/tmp/tarvo-standin-") + what + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    return path;
}

constexpr int NO_NAMESPACE = 125;

// Runs the programme with the unit address 5 and an empty standard input;
// with `hide_adapters`, where sysfs lists none (exit code NO_NAMESPACE when
// that cannot be had).
ProgrammeRun run(const char* exe, bool hide_adapters = false) {
    const std::string out = temp_file("out"), err = temp_file("err"), log = temp_file("log");
    const pid_t pid = fork();
    if (pid == 0) {
        const int in_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_TRUNC);
        const int err_fd = open(err.c_str(), O_WRONLY | O_TRUNC);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
        if (hide_adapters && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                              mount("tarvo-no-adapters", "/sys/bus", "tmpfs", 0, nullptr) != 0)) {
            _exit(NO_NAMESPACE);
        }
        dup2(in_fd, STDIN_FILENO);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        setenv("TARVO_DRIVER_LOG", log.c_str(), 1);
        execl(exe, exe, "5", static_cast<char*>(nullptr));
        _exit(127);
    }
    ProgrammeRun r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = read_file(out);
    r.err = read_file(err);
    r.driver_log = read_file(log);
    std::remove(out.c_str());
    std::remove(err.c_str());
    std::remove(log.c_str());
    return r;
}

std::string banner() {
    return std::string("\nOndrel ( ") + TARVO_SDK_URL +
           " )\nProgrammer for Tarvo family devices.\n\n\nTry to flash Tarvo unit on address 5\n"
           "*** Update firmware to : " + TARVO_FIRMWARE_VERSION + " ***\n";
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
    EXPECT_EQ(r.err, "");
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

}  // namespace
