// Child runs of the programme: this test executable starts itself, and with
// the first argument "child" it plays the child that the other arguments
// describe instead of running the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_process.h"
#include "tests/support/temp_file.h"

namespace {

// child echo TEXT           prints TEXT, exits 0
// child exit N              exits N
// child big N               prints N bytes 'x'
// child sleep MS            sleeps, prints "woke", exits 0
// child crash               ends by SIGABRT
// child stdin               prints what standard input gives (nothing: "eof")
// child env NAME            prints the variable's value
// child meet MINE OTHER     creates file MINE, waits (at most 20 s) for OTHER
//                           to exist, prints "met" or "alone"
// child closed-out MS       closes standard output, sleeps, exits 3
int child_main(int argc, char** argv) {
    const std::string what = argc > 2 ? argv[2] : "";
    const char* arg = argc > 3 ? argv[3] : "";
    if (what == "echo") {
        std::printf("%s", arg);
        return 0;
    }
    if (what == "exit") return std::atoi(arg);
    if (what == "big") {
        const std::string text(static_cast<size_t>(std::atol(arg)), 'x');
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (what == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg)));
        std::printf("woke");
        return 0;
    }
    if (what == "crash") {
        std::printf("before");
        std::fflush(stdout);
        std::abort();
    }
    if (what == "stdin") {
        const int c = std::getchar();
        std::printf("%s", c == EOF ? "eof" : "data");
        return 0;
    }
    if (what == "env") {
        const char* value = std::getenv(arg);
        std::printf("%s", value != nullptr ? value : "(unset)");
        return 0;
    }
    if (what == "meet") {
        std::FILE* mine = std::fopen(arg, "w");
        if (mine != nullptr) std::fclose(mine);
        const char* other = argc > 4 ? argv[4] : "";
        for (int i = 0; i < 2000; ++i) {
            if (std::filesystem::exists(other)) {
                std::printf("met");
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("alone");
        return 1;
    }
    if (what == "closed-out") {
        std::fclose(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg)));
        return 3;
    }
    return 99;
}

OsChildRun child(std::vector<std::string> args) {
    args.insert(args.begin(), "child");
    OsChildRun run;
    run.args = std::move(args);
    return run;
}

struct ChildCase {
    const char* name;
    std::vector<std::string> args;
    const char* output;
    int exit_code;
    int signal;
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

// How a child that aborts ends: by its signal, or on Windows with the C
// runtime's exit status 3.
#if defined(_WIN32)
constexpr int ABORT_EXIT = 3, ABORT_SIGNAL = 0;
#else
constexpr int ABORT_EXIT = -1, ABORT_SIGNAL = SIGABRT;
#endif

// Every case runs in one go with all the others, so each also shows that the
// others' outcomes do not reach it.
const ChildCase kChildCases[] = {
    {"echo", {"echo", "hello world"}, "hello world", 0, 0},
    {"exit_status", {"exit", "7"}, "", 7, 0},
    {"crash", {"crash"}, "before", ABORT_EXIT, ABORT_SIGNAL},
    {"stdin_is_the_null_device", {"stdin"}, "eof", 0, 0},
    {"environment_is_inherited", {"env", "TARVO_OS_PROCESS_TEST"}, "inherited", 0, 0},
    {"output_closed_before_the_end", {"closed-out", "50"}, "", 3, 0},
    {"sleeper", {"sleep", "100"}, "woke", 0, 0},
};

class OsChildRuns : public testing::TestWithParam<ChildCase> {};

TEST_P(OsChildRuns, EachChildHasItsOwnOutcome) {
#if defined(_WIN32)
    _putenv_s("TARVO_OS_PROCESS_TEST", "inherited");
#else
    setenv("TARVO_OS_PROCESS_TEST", "inherited", 1);
#endif
    std::vector<OsChildRun> runs;
    for (const ChildCase& c : kChildCases) runs.push_back(child(c.args));
    os_run_self_children(runs, 0);
    const ChildCase& c = GetParam();
    size_t mine = 0;
    while (std::strcmp(kChildCases[mine].name, c.name) != 0) ++mine;
    const OsChildRun& run = runs[mine];
    EXPECT_TRUE(run.started) << run.start_error;
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.signal, c.signal);
    EXPECT_FALSE(run.stopped_at_deadline);
}

INSTANTIATE_TEST_SUITE_P(Cases, OsChildRuns, testing::ValuesIn(kChildCases),
                         [](const testing::TestParamInfo<ChildCase>& info) { return std::string(info.param.name); });

TEST(OsChildRun, ChildrenRunAtTheSameTime) {
    TempFolder folder("tarvo-meet");
    ASSERT_FALSE(folder.path().empty());
    const std::string a = (folder.path() / "a").string();
    const std::string b = (folder.path() / "b").string();
    std::vector<OsChildRun> runs = {child({"meet", a, b}), child({"meet", b, a})};
    os_run_self_children(runs, 0);
    EXPECT_EQ(runs[0].output, "met");
    EXPECT_EQ(runs[1].output, "met");
}

TEST(OsChildRun, AChildPastTheDeadlineIsStoppedAndTheOthersAreNot) {
    std::vector<OsChildRun> runs = {child({"sleep", "60000"}), child({"echo", "quick"}),
                                    child({"closed-out", "60000"})};
    os_run_self_children(runs, 300);
    EXPECT_TRUE(runs[0].stopped_at_deadline);
    EXPECT_EQ(runs[0].exit_code, -1);
    EXPECT_FALSE(runs[1].stopped_at_deadline);
    EXPECT_EQ(runs[1].output, "quick");
    EXPECT_EQ(runs[1].exit_code, 0);
    EXPECT_TRUE(runs[2].stopped_at_deadline);
}

TEST(OsChildRun, OutputBeyondTheLimitIsReadAndDropped) {
    std::vector<OsChildRun> runs = {child({"big", std::to_string(OS_CHILD_OUTPUT_MAX + 100000)})};
    os_run_self_children(runs, 0);
    EXPECT_EQ(runs[0].exit_code, 0);  // the child was never blocked on a full pipe
    EXPECT_EQ(runs[0].output.size(), OS_CHILD_OUTPUT_MAX);
}

TEST(OsChildRun, NoChildrenIsNothingToDo) {
    std::vector<OsChildRun> runs;
    os_run_self_children(runs, 0);
    EXPECT_TRUE(runs.empty());
}

TEST(OsChildRun, TheWallTimeOfEachChildIsMeasured) {
    std::vector<OsChildRun> runs = {child({"sleep", "200"}), child({"echo", "x"})};
    os_run_self_children(runs, 0);
    EXPECT_GE(runs[0].elapsed_ms, 200u);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "child") == 0) return child_main(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
