#include "tests/support/child_process.h"

#include <fstream>
#include <sstream>

#include "tests/support/temp_file.h"

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace {

std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#if defined(_WIN32)

// One argument as the C runtime's command-line parser reads it back.
std::string as_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string name_of(const std::string& entry) {
    const size_t equals = entry.find('=', 1);  // "=C:=C:\..." entries start with '='
    return upper(entry.substr(0, equals));
}

// This process's environment with the given variables set, as the block
// CreateProcess takes: sorted by name, each entry NUL-terminated, one more NUL.
std::string environment_block(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> entries;
    if (char* own = GetEnvironmentStringsA()) {
        for (const char* entry = own; *entry != '\0'; entry += std::strlen(entry) + 1) {
            const std::string text = entry;
            const bool replaced = std::any_of(changes.begin(), changes.end(),
                                              [&](const auto& change) { return name_of(text) == upper(change.first); });
            if (!replaced) entries.push_back(text);
        }
        FreeEnvironmentStringsA(own);
    }
    for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
    std::sort(entries.begin(), entries.end(),
              [](const std::string& a, const std::string& b) { return name_of(a) < name_of(b); });
    std::string block;
    for (const std::string& entry : entries) block += entry + '\0';
    return block + '\0';
}

int run(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& environment, const std::string& working_directory,
        const std::string& out_path, const std::string& err_path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE in = CreateFileA("NUL", GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
    int exit_code = -1;
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        std::string path = program;
        std::replace(path.begin(), path.end(), '/', '\\');
        std::string command_line = as_argument(path);
        for (const std::string& arg : args) command_line += " " + as_argument(arg);
        std::string block = environment_block(environment);

        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        if (CreateProcessA(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, block.data(),
                           working_directory.empty() ? nullptr : working_directory.c_str(), &startup, &process)) {
            DWORD code = 0;
            if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(process.hProcess, &code)) {
                exit_code = static_cast<int>(code);
            }
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return exit_code;
}

#else

int run(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& environment, const std::string& working_directory,
        const std::string& out_path, const std::string& err_path) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_TRUNC);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_TRUNC);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        if (!working_directory.empty() && chdir(working_directory.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace

ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& environment,
                   const std::string& working_directory) {
    ChildRun result;
    const TempFile out("tarvo-child-out");
    const TempFile err("tarvo-child-err");
    if (out.name().empty() || err.name().empty()) return result;
    result.exit_code = run(program, args, environment, working_directory, out.name(), err.name());
    result.output = read_whole_file(out.name());
    result.errors = read_whole_file(err.name());
    return result;
}

std::string with_lf_line_ends(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}
