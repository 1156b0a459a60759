// The two stop flags: which stop signals make a stop urgent. The flags are
// never cleared, so each case runs in a child of its own: this test
// executable starts itself, and with the first argument "child" it catches
// the stop signals, sends itself the ones named in the other arguments, one
// after the other, and prints both flags.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_process.h"
#include "platform/os_signals.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

std::string flag_text(int signal) { return signal == 0 ? "none" : os_signal_name(signal); }

int signal_named(const std::string& name) {
    if (name == "SIGINT") return SIGINT;
    if (name == "SIGTERM") return SIGTERM;
#ifdef SIGHUP
    if (name == "SIGHUP") return SIGHUP;
#endif
    return 0;
}

// Sends the stop signal to this process and returns once it has been noted.
// On Windows an interrupt is Ctrl-Break to this process's own group (a
// child of os_run_self_children leads one); false where it cannot be sent.
bool send_to_self(int signal) {
#if defined(_WIN32)
    if (signal != SIGINT) return false;
    const int stop_before = os_stop_signal(), now_before = os_stop_now_signal();
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetCurrentProcessId())) return false;
    // The console handler runs on a thread of its own.
    for (int i = 0; i < 500 && os_stop_signal() == stop_before && os_stop_now_signal() == now_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
#else
    return std::raise(signal) == 0;
#endif
}

// child [default] SIGNAL...   catches the stop signals ("default": and lets
//                             them go again), sends itself each SIGNAL,
//                             prints "stop=FLAG now=FLAG"; "cannot send"
//                             when a signal could not be sent
int child_main(int argc, char** argv) {
    os_stop_signals_catch();
    int first = 2;
    if (argc > 2 && std::strcmp(argv[2], "default") == 0) {
        os_stop_signals_default();
        first = 3;
    }
    for (int k = first; k < argc; ++k) {
        if (!send_to_self(signal_named(argv[k]))) {
            std::printf("cannot send %s", argv[k]);
            return 2;
        }
    }
    std::printf("stop=%s now=%s", flag_text(os_stop_signal()).c_str(), flag_text(os_stop_now_signal()).c_str());
    return 0;
}

struct FlagCase {
    const char* name;
    std::vector<std::string> signals;
    const char* flags;  // what the child prints of its flags
    bool posix_only;    // Windows' console close cannot be sent to oneself
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

const FlagCase kFlagCases[] = {
    {"no_signal", {}, "stop=none now=none", false},
    {"a_first_interrupt_is_not_urgent", {"SIGINT"}, "stop=SIGINT now=none", false},
    {"a_second_interrupt_is", {"SIGINT", "SIGINT"}, "stop=SIGINT now=SIGINT", false},
    {"a_third_changes_nothing", {"SIGINT", "SIGINT", "SIGINT"}, "stop=SIGINT now=SIGINT", false},
    {"sigterm_is_urgent_at_once", {"SIGTERM"}, "stop=SIGTERM now=SIGTERM", true},
    {"sighup_is_urgent_at_once", {"SIGHUP"}, "stop=SIGHUP now=SIGHUP", true},
    {"sigterm_after_an_interrupt", {"SIGINT", "SIGTERM"}, "stop=SIGINT now=SIGTERM", true},
    {"an_interrupt_after_sigterm_keeps_both", {"SIGTERM", "SIGINT"}, "stop=SIGTERM now=SIGTERM", true},
};

class StopFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(StopFlags, FollowTheSignalsThatCame) {
    const FlagCase& c = GetParam();
#if defined(_WIN32)
    if (c.posix_only) GTEST_SKIP() << "only an interrupt can be sent to oneself on Windows";
#endif
    std::vector<std::string> args = {"child"};
    args.insert(args.end(), c.signals.begin(), c.signals.end());
    std::vector<OsChildRun> runs(1);
    runs[0].args = args;
    os_run_self_children(runs, 60000);
    ASSERT_TRUE(runs[0].started) << runs[0].start_error;
#if defined(_WIN32)
    if (runs[0].output.rfind("cannot send", 0) == 0) GTEST_SKIP() << "no console to send Ctrl-Break through";
#endif
    EXPECT_EQ(runs[0].output, c.flags);
    EXPECT_EQ(runs[0].exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopFlags, testing::ValuesIn(kFlagCases),
                         [](const testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
TEST(StopSignals, BackToTheDefaultASignalEndsTheProcessAgain) {
    std::vector<OsChildRun> runs(1);
    runs[0].args = {"child", "default", "SIGINT"};
    os_run_self_children(runs, 60000);
    EXPECT_EQ(runs[0].output, "");
    EXPECT_EQ(runs[0].signal, SIGINT);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "child") == 0) return child_main(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
