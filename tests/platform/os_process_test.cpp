// Child runs of the programme: this test executable starts itself, and with
// the first argument "child" it plays the child that the other arguments
// describe instead of running the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_process.h"
#include "platform/os_signals.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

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
// child group               prints "own" when it leads a process group of
//                           its own, "shared" otherwise (POSIX)
// child watch FILE          catches the stop signals, prints "ready", waits
//                           (at most 20 s) for a stop signal or for FILE to
//                           exist, prints the signal's name or "undisturbed"
// child shout               writes "heard" to standard error, prints "done"
// child break-self          (Windows) sends Ctrl-Break to its own process
//                           group, prints "sent" or "cannot"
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
#if !defined(_WIN32)
    if (what == "group") {
        std::printf("%s", getpgrp() == getpid() ? "own" : "shared");
        return 0;
    }
#endif
#if defined(_WIN32)
    if (what == "break-self") {
        os_stop_signals_catch();
        std::printf("%s", GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetCurrentProcessId()) ? "sent" : "cannot");
        return 0;
    }
#endif
    if (what == "shout") {
        std::fprintf(stderr, "heard\n");
        std::printf("done");
        return 0;
    }
    if (what == "watch") {
        os_stop_signals_catch();
        std::printf("ready\n");
        std::fflush(stdout);
        // A signal sent before FILE was made has come by the time it is seen.
        for (int i = 0; i < 2000 && os_stop_signal() == 0 && !std::filesystem::exists(arg); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("%s", os_stop_signal() != 0 ? os_signal_name(os_stop_signal()) : "undisturbed");
        return 0;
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

// The quick child has far longer than it needs (a start of this executable
// takes a fraction of a second even on a loaded machine); the other two
// would run for a minute.
TEST(OsChildRun, AChildPastTheDeadlineIsStoppedAndTheOthersAreNot) {
    std::vector<OsChildRun> runs = {child({"sleep", "60000"}), child({"echo", "quick"}),
                                    child({"closed-out", "60000"})};
    os_run_self_children(runs, 5000);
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

// No children: the call returns without waiting for anything (a stop flag
// set, no deadline, nothing to end it otherwise) and tells its listener
// nothing, not even the time.
TEST(OsChildRun, NoChildrenIsNothingToDo) {
    class Counting : public OsChildListener {
    public:
        void output(size_t, const char*, size_t) override { ++outputs; }
        void tick() override { ++ticks; }
        int outputs = 0;
        int ticks = 0;
    } listener;
    const volatile std::sig_atomic_t stop = SIGTERM;
    std::vector<OsChildRun> runs;
    os_run_self_children(runs, 0, &stop, &listener);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(listener.ticks, 0);
    EXPECT_EQ(listener.outputs, 0);
}

// The listener is ticked while children run, even when they write nothing.
TEST(OsChildRun, AListenerIsTickedWhileChildrenRun) {
    class Ticks : public OsChildListener {
    public:
        void output(size_t, const char*, size_t) override {}
        void tick() override { ++ticks; }
        int ticks = 0;
    } listener;
    std::vector<OsChildRun> runs = {child({"sleep", "300"})};
    os_run_self_children(runs, 0, nullptr, &listener);
    EXPECT_EQ(runs[0].exit_code, 0);
    EXPECT_GT(listener.ticks, 1);
}

TEST(OsChildRun, TheWallTimeOfEachChildIsMeasured) {
    std::vector<OsChildRun> runs = {child({"sleep", "200"}), child({"echo", "x"})};
    os_run_self_children(runs, 0);
    EXPECT_GE(runs[0].elapsed_ms, 200u);
}

// ---- stops, process groups, threads -------------------------------------------

// Acts once, when a child has said "ready".
class OnReady : public OsChildListener {
public:
    explicit OnReady(std::function<void()> act) : act_(std::move(act)) {}
    void output(size_t, const char* data, size_t size) override {
        seen_.append(data, size);
        if (!acted_ && seen_.find("ready") != std::string::npos) {
            acted_ = true;
            act_();
        }
    }

private:
    std::function<void()> act_;
    std::string seen_;
    bool acted_ = false;
};

enum class StopBy {
    interrupt_to_the_parents_group,  // kill(0, SIGINT) from the parent, nothing passed on
    passing_on_sigint,               // the flag given as `stop` set to SIGINT
    passing_on_sigterm,              // ... to SIGTERM
};

struct StopCase {
    const char* name;
    StopBy by;
    const char* heard;  // what the watching child prints
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

const StopCase kStopCases[] = {
    {"a_terminal_interrupt_stays_with_the_parent", StopBy::interrupt_to_the_parents_group, "undisturbed"},
    {"a_stop_passed_on_reaches_the_child", StopBy::passing_on_sigint, "SIGINT"},
#if defined(_WIN32)
    // A stop goes on as Ctrl-Break, which a child notes as an interrupt.
    {"a_sigterm_passed_on_reaches_the_child", StopBy::passing_on_sigterm, "SIGINT"},
#else
    {"a_sigterm_passed_on_reaches_the_child", StopBy::passing_on_sigterm, "SIGTERM"},
#endif
};

// A watching child run with the stop that the case makes once it is ready:
// "OUTPUT exit=N".
std::string watched_run(StopBy by, const std::string& made_after) {
    volatile std::sig_atomic_t stop = 0;
    OnReady on_ready([&] {
        switch (by) {
            case StopBy::interrupt_to_the_parents_group: {
#if !defined(_WIN32)
                kill(0, SIGINT);
#endif
                std::FILE* file = std::fopen(made_after.c_str(), "w");
                if (file != nullptr) std::fclose(file);
                break;
            }
            case StopBy::passing_on_sigint: stop = SIGINT; break;
            case StopBy::passing_on_sigterm: stop = SIGTERM; break;
        }
    });
    std::vector<OsChildRun> runs = {child({"watch", made_after})};
    os_run_self_children(runs, 60000, &stop, &on_ready);
    std::string output = runs[0].output;
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());  // Windows' text mode
    return output + " exit=" + std::to_string(runs[0].exit_code);
}

class StoppedChild : public testing::TestWithParam<StopCase> {};

TEST_P(StoppedChild, HearsOnlyWhatTheParentPassesOn) {
    const StopCase& c = GetParam();
    TempFolder folder("tarvo-watch");
    ASSERT_FALSE(folder.path().empty());
    const std::string made_after = (folder.path() / "sent").string();
    const std::string expected = std::string("ready\n") + c.heard + " exit=0";
#if defined(_WIN32)
    // The console's Ctrl-C would reach every process on it, the test's
    // runner among them.
    if (c.by == StopBy::interrupt_to_the_parents_group) GTEST_SKIP() << "a console-wide Ctrl-C is not sent here";
    std::vector<OsChildRun> probe = {child({"break-self"})};
    os_run_self_children(probe, 60000);
    if (probe[0].output != "sent") GTEST_SKIP() << "console events cannot be sent here (no console, or wine)";
    EXPECT_EQ(watched_run(c.by, made_after), expected);
#else
    // The parent runs in a process of its own, leading a fresh process group
    // (as a shell's job does), so that the interrupt it sends its group
    // reaches neither the test runner nor anything else; it catches the
    // stop signals itself, as the programme does.
    const std::string report = reported_by_a_forked_process([&] {
        setpgid(0, 0);
        os_stop_signals_catch();
        const std::string said = watched_run(c.by, made_after);
        return said + (os_stop_signal() == SIGINT ? " parent=SIGINT" : "");
    });
    EXPECT_EQ(report, c.by == StopBy::interrupt_to_the_parents_group ? expected + " parent=SIGINT" : expected);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedChild, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// A caller's thread may block the stop signals (to leave them to another
// thread); its children start with none blocked all the same.
TEST(OsChildRun, AChildStartsWithNoSignalBlocked) {
    TempFolder folder("tarvo-mask");
    ASSERT_FALSE(folder.path().empty());
    std::string said;
    std::thread caller([&] {
        sigset_t stops;
        sigemptyset(&stops);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        said = watched_run(StopBy::passing_on_sigterm, (folder.path() / "never").string());
    });
    caller.join();
    EXPECT_EQ(said, "ready\nSIGTERM exit=0");
}

TEST(OsChildRun, EachChildLeadsAProcessGroupOfItsOwn) {
    std::vector<OsChildRun> runs = {child({"group"}), child({"group"})};
    os_run_self_children(runs, 0);
    EXPECT_EQ(runs[0].output, "own");
    EXPECT_EQ(runs[1].output, "own");
}

// A child's standard error is the terminal while the child is not in the
// terminal's foreground group; under `stty tostop` writing there would stop
// it (SIGTTOU) until the deadline. The parent here leads a session of its own
// on a fresh pseudo-terminal, with TOSTOP set.
TEST(OsChildRun, AChildWritesToTheTerminalFromItsOwnGroupUnderTostop) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const std::string report = reported_by_a_forked_process([&]() -> std::string {
        setsid();
        const int tty = open(terminal.c_str(), O_RDWR);  // becomes the controlling terminal
        termios modes{};
        if (tty < 0 || tcgetattr(tty, &modes) != 0) return "no terminal";
        modes.c_lflag |= TOSTOP;
        if (tcsetattr(tty, TCSANOW, &modes) != 0 || dup2(tty, STDERR_FILENO) < 0) return "no terminal";
        std::vector<OsChildRun> runs = {child({"shout"})};
        os_run_self_children(runs, 5000);
        return runs[0].output + " exit=" + std::to_string(runs[0].exit_code) +
               (runs[0].stopped_at_deadline ? " stopped at the deadline" : "");
    });
    EXPECT_EQ(report, "done exit=0");
    char buffer[256];
    ssize_t n;
    std::string shown;
    pollfd p{master, POLLIN, 0};
    while (shown.find("heard") == std::string::npos && poll(&p, 1, 1000) > 0 &&
           (n = read(master, buffer, sizeof buffer)) > 0) {
        shown.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    EXPECT_NE(shown.find("heard"), std::string::npos) << shown;
}
#endif

// Two callers at once, as the station's slots are: neither call's children
// hold the other's pipes. The slow call's children wait for the quick call to
// have returned, which it can only do once its own pipes have all closed.
TEST(OsChildRun, CallsFromTwoThreadsAtOnceEachGetTheirChildrenWhole) {
    TempFolder folder("tarvo-threads");
    ASSERT_FALSE(folder.path().empty());
    const std::string quick_done = (folder.path() / "quick-done").string();
    constexpr int EACH = 6;
    constexpr size_t BIG = 300000;
    std::vector<OsChildRun> slow, quick;
    for (int k = 0; k < EACH; ++k) {
        slow.push_back(child({"meet", (folder.path() / ("slow-" + std::to_string(k))).string(), quick_done}));
        quick.push_back(child({"echo", "quick " + std::to_string(k)}));
    }
    quick.push_back(child({"big", std::to_string(BIG)}));

    std::thread slow_caller([&] { os_run_self_children(slow, 120000); });
    std::thread quick_caller([&] {
        os_run_self_children(quick, 120000);
        std::FILE* file = std::fopen(quick_done.c_str(), "w");
        if (file != nullptr) std::fclose(file);
    });
    quick_caller.join();
    slow_caller.join();

    for (int k = 0; k < EACH; ++k) {
        EXPECT_EQ(slow[k].output, "met") << "slow child " << k;
        EXPECT_EQ(slow[k].exit_code, 0);
        EXPECT_EQ(quick[k].output, "quick " + std::to_string(k));
        EXPECT_EQ(quick[k].exit_code, 0);
    }
    EXPECT_EQ(quick[EACH].output, std::string(BIG, 'x'));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "child") == 0) return child_main(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
