// The standard descriptors at the start of main: a child process closes some
// of them, calls os_keep_standard_streams and then opens a file the way the
// driver opens a port. The file must not become a standard descriptor, and
// every filled one must lead to the null device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/os_standard_streams.h"

namespace {

bool is_null_device(int fd) {
    struct stat of_fd {};
    struct stat of_null {};
    return fstat(fd, &of_fd) == 0 && stat("/dev/null", &of_null) == 0 && S_ISCHR(of_fd.st_mode) &&
           of_fd.st_rdev == of_null.st_rdev;
}

// Runs the check in a child; its exit status says what went wrong (0: all well).
int in_child(const std::vector<int>& closed) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (int fd : closed) close(fd);
        const int filled = os_keep_standard_streams();
        if (filled != static_cast<int>(closed.size())) _exit(10 + (filled < 0 ? 9 : filled));
        for (int fd : closed) {
            if (!is_null_device(fd)) _exit(20 + fd);
        }
        const int port = open("/dev/null", O_RDWR);  // stands for the adapter's port
        if (port <= 2) _exit(40 + port);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(StandardStreams, ClosedOnesLeadToTheNullDeviceSoAPortNeverBecomesOne) {
    const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : cases) {
        std::string name;
        for (int fd : closed) name += std::to_string(fd) + " ";
        EXPECT_EQ(in_child(closed), 0) << "closed: " << name;
    }
}

TEST(StandardStreams, OpenOnesAreLeftAsTheyAre) {
    const int before = fcntl(1, F_GETFL);
    struct stat ours {};
    ASSERT_EQ(fstat(1, &ours), 0);
    EXPECT_EQ(os_keep_standard_streams(), 0);
    struct stat after {};
    ASSERT_EQ(fstat(1, &after), 0);
    EXPECT_EQ(after.st_ino, ours.st_ino);
    EXPECT_EQ(fcntl(1, F_GETFL), before);
}

}  // namespace
