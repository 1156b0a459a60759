// Child runs of the programme on Windows: CreateProcess of the programme's
// own module, one pipe per child for its standard output read by a thread of
// its own (anonymous pipes cannot be waited on together), the ends waited for
// on the process handles.
#include <windows.h>

#include <algorithm>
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
    uint64_t start_ms = 0;
    std::thread reader;
};

// The listener of one os_run_self_children call, told under a lock: each
// child's output is read by a thread of its own.
struct Listening {
    OsChildListener* listener = nullptr;
    std::mutex lock;
};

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

bool start(Child& child, const std::wstring& path, HANDLE null_input, size_t number, Listening* listening) {
    OsChildRun& run = *child.run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        run.start_error = "cannot make a pipe: " + reason(GetLastError());
        return false;
    }
    // Only the child's end is inherited, and only by this child: children are
    // started one after the other and the parent closes that end at once.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    std::wstring line;
    append_quoted(line, path);
    for (const std::string& a : run.args) {
        line += L' ';
        append_quoted(line, widen(a));
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    child.start_ms = monotonic_ms();
    const BOOL created =
        CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    const DWORD error = GetLastError();
    CloseHandle(write_end);
    if (!created) {
        CloseHandle(read_end);
        run.start_error = "cannot start the programme: " + reason(error);
        return false;
    }
    CloseHandle(info.hThread);
    child.process = info.hProcess;
    child.reader = std::thread(read_all, read_end, &run.output, number, listening);
    run.started = true;
    return true;
}

}  // namespace

void os_run_self_children(std::vector<OsChildRun>& runs, uint32_t deadline_ms, const volatile std::sig_atomic_t* stop,
                          OsChildListener* listener) {
    Listening listening;
    listening.listener = listener;
    // Children share the console, so a console event that stops this
    // process reaches them by itself; the flag needs no passing on here.
    (void)stop;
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

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_input =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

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
        } else {
            start(children[i], path, null_input, i, &listening);
            if (job != nullptr && children[i].process != nullptr) {
                (void)AssignProcessToJobObject(job, children[i].process);
            }
        }
    }
    if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);

    const uint64_t begin = monotonic_ms();
    for (Child& child : children) {
        if (child.process == nullptr) continue;
        DWORD wait = INFINITE;
        if (deadline_ms != 0) {
            const uint64_t now = monotonic_ms();
            wait = now >= begin + deadline_ms ? 0 : static_cast<DWORD>(begin + deadline_ms - now);
        }
        if (WaitForSingleObject(child.process, wait) == WAIT_TIMEOUT) {
            TerminateProcess(child.process, 1);
            child.run->stopped_at_deadline = true;
            WaitForSingleObject(child.process, INFINITE);
        }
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
    }
    for (Child& child : children) {
        if (child.reader.joinable()) child.reader.join();
    }
    if (job != nullptr) CloseHandle(job);
}
