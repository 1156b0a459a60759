// Child runs of the programme on Windows: CreateProcess of the programme's
// own module, one pipe per child for its standard output read by a thread of
// its own (anonymous pipes cannot be waited on together), the ends waited for
// on the process handles. Each child leads a process group of its own, which
// the console's Ctrl-C does not reach; a stop is passed on as Ctrl-Break.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_process.h"

namespace {

uint64_t monotonic_ms() { return GetTickCount64(); }

std::string reason(DWORD error) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s.empty() ? "error " + std::to_string(error) : s;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// One argument quoted as the C runtime splits a command line: blanks and
// quotes inside are kept, backslashes before a quote are doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

struct Child {
    OsChildRun* run = nullptr;
    HANDLE process = nullptr;
    DWORD id = 0;  // its process id, which is also its process group's
    uint64_t start_ms = 0;
    bool ended = false;
    std::thread reader;
};

// The listener of one os_run_self_children call, told under a lock: each
// child's output is read by a thread of its own.
struct Listening {
    OsChildListener* listener = nullptr;
    std::mutex lock;
};

// Held while handles that a child inherits exist: from the making of its
// pipe to the closing of the parent's copy of its write end. A child started
// by another thread meanwhile would inherit them too, and would keep the
// pipe open after this child ends, so that its reader never sees the end.
std::mutex inheritable_handles;

void read_all(HANDLE pipe, std::string* output, size_t number, Listening* listening) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        if (listening->listener != nullptr) {
            const std::lock_guard<std::mutex> held(listening->lock);
            listening->listener->output(number, buffer, got);
        }
        const size_t room = OS_CHILD_OUTPUT_MAX - std::min(output->size(), OS_CHILD_OUTPUT_MAX);
        output->append(buffer, std::min<size_t>(room, got));
    }
    CloseHandle(pipe);
}

bool start(Child& child, const std::wstring& path, size_t number, Listening* listening) {
    OsChildRun& run = *child.run;
    std::wstring line;
    append_quoted(line, path);
    for (const std::string& a : run.args) {
        line += L' ';
        append_quoted(line, widen(a));
    }

    const std::lock_guard<std::mutex> held(inheritable_handles);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        run.start_error = "cannot make a pipe: " + reason(GetLastError());
        return false;
    }
    // Only the child's end is inherited.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_input =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input != INVALID_HANDLE_VALUE ? null_input : nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    child.start_ms = monotonic_ms();
    // A process group of its own: the console's Ctrl-C reaches this process
    // alone, which decides whether to pass a stop on (as Ctrl-Break).
    const BOOL created = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                        nullptr, nullptr, &startup, &info);
    const DWORD error = GetLastError();
    CloseHandle(write_end);
    if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
    if (!created) {
        CloseHandle(read_end);
        run.start_error = "cannot start the programme: " + reason(error);
        return false;
    }
    CloseHandle(info.hThread);
    child.process = info.hProcess;
    child.id = info.dwProcessId;
    child.reader = std::thread(read_all, read_end, &run.output, number, listening);
    run.started = true;
    return true;
}

// Notes the end of a child that has ended.
void finish(Child& child) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(child.process, &created, &exited, &kernel, &user)) {
        const auto ticks = [](const FILETIME& t) {
            return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        };
        child.run->elapsed_ms = (ticks(exited) - ticks(created)) / 10000u;  // 100 ns units
    } else {
        child.run->elapsed_ms = monotonic_ms() - child.start_ms;
    }
    DWORD code = 0;
    if (!child.run->stopped_at_deadline && GetExitCodeProcess(child.process, &code)) {
        child.run->exit_code = static_cast<int>(code);
    }
    CloseHandle(child.process);
    child.process = nullptr;
    child.ended = true;
}

// The loop looks at the stop flag at least this often.
constexpr DWORD STOP_LOOK_INTERVAL_MS = 100;

}  // namespace

void os_run_self_children(std::vector<OsChildRun>& runs, uint32_t deadline_ms, const volatile std::sig_atomic_t* stop,
                          OsChildListener* listener) {
    Listening listening;
    listening.listener = listener;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            path.clear();
            break;
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::string path_error =
        path.empty() ? "cannot find the programme's own executable: " + reason(GetLastError()) : std::string();
    std::fflush(nullptr);  // what the caller printed comes before anything of the children

    // Every child goes into one job that ends its processes when its last
    // handle closes: when this process ends, however it ends, so do they.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        (void)SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    std::vector<Child> children(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        OsChildRun fresh;
        fresh.args = std::move(runs[i].args);
        runs[i] = std::move(fresh);
        children[i].run = &runs[i];
        if (!path_error.empty()) {
            runs[i].start_error = path_error;
            children[i].ended = true;
        } else if (!start(children[i], path, i, &listening)) {
            children[i].ended = true;
        } else if (job != nullptr) {
            (void)AssignProcessToJobObject(job, children[i].process);
        }
    }

    const uint64_t begin = monotonic_ms();
    const uint64_t deadline = deadline_ms != 0 ? begin + deadline_ms : UINT64_MAX;
    bool killed = false;
    bool passed_on = false;
    for (;;) {
        std::vector<HANDLE> running;
        for (Child& child : children) {
            if (child.ended) continue;
            if (WaitForSingleObject(child.process, 0) == WAIT_OBJECT_0) {
                finish(child);
            } else {
                running.push_back(child.process);
            }
        }
        if (running.empty()) break;
        if (listener != nullptr) {
            const std::lock_guard<std::mutex> held(listening.lock);
            listener->tick();
        }

        if (stop != nullptr && *stop != 0 && !passed_on) {
            for (const Child& child : children) {
                if (!child.ended) (void)GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.id);
            }
            passed_on = true;
        }
        const uint64_t now = monotonic_ms();
        if (now >= deadline && !killed) {
            for (Child& child : children) {
                if (child.ended) continue;
                TerminateProcess(child.process, 1);
                child.run->stopped_at_deadline = true;
            }
            killed = true;
        }
        // Sleep until a child ends (the first batch that one wait can take;
        // the others are looked at on the next round), the deadline, or the
        // next look at the stop flag or the listener's tick.
        DWORD timeout = INFINITE;
        if ((stop != nullptr && !passed_on) || listener != nullptr) timeout = STOP_LOOK_INTERVAL_MS;
        if (running.size() > MAXIMUM_WAIT_OBJECTS) timeout = std::min<DWORD>(timeout, STOP_LOOK_INTERVAL_MS);
        if (!killed && deadline != UINT64_MAX) {
            timeout = static_cast<DWORD>(std::min<uint64_t>(timeout, deadline > now ? deadline - now : 0));
        }
        const DWORD count = static_cast<DWORD>(std::min<size_t>(running.size(), MAXIMUM_WAIT_OBJECTS));
        (void)WaitForMultipleObjects(count, running.data(), FALSE, timeout);
    }
    for (Child& child : children) {
        if (child.reader.joinable()) child.reader.join();
    }
    if (job != nullptr) CloseHandle(job);
}
