/*
 * Runs a programme to its end and hands back what it wrote and how it ended. run_child packs its
 * arguments into ChildOptions for run_child_with, which calls the platform's run and then reads
 * the transcript if one is named. On Windows the output goes to two temporary files, read after
 * the end; elsewhere pipes, or a terminal for standard output, are polled while Operator carries
 * out the steps, each when its cue has appeared in the output or in a file. A run that cannot be
 * set up returns the ChildRun as it was made. The helpers at the end work on their own.
 */
#include "tests/support/child_process.h"

#include "tests/support/temp_file.h"
#include "tests/support/text_lines.h"

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#endif

namespace {

const auto read_whole_file = read_text_file;

#if defined(_WIN32)

// One argument as the C runtime's command-line parser reads it back.
std::string as_argument(const std::string& arg) {
    // An empty argument needs the quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    // The parser treats backslashes specially only before a quote, so they are held back until the
    // next character is known. Before a quote they are doubled and one more escapes it: a\"b
    // becomes "a\\\"b". Before anything else they stay as they are.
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
    // toupper takes only values of unsigned char or EOF, so a negative char has to be cast first.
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
        // The block is a row of NUL-terminated entries ended by an empty one, so each step skips
        // the text and its NUL.
        for (const char* entry = own; *entry != '\0'; entry += std::strlen(entry) + 1) {
            const std::string text = entry;
            // Names are compared without regard to case, as Windows does, so setting "Path"
            // replaces "PATH" and does not add a second one.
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

// Gives the programme's exit code, or -1 when a file could not be opened, the programme did not
// start or its code could not be read.
int run_with_files(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& environment,
                   const std::string& working_directory, const std::string& out_path, const std::string& err_path) {
    // The handles must be inheritable, or the child could not use them as its standard streams.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE in = CreateFileA("NUL", GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
    int exit_code = -1;
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        std::string path = program;
        // Only the programme's path has its slashes turned; the arguments go through unchanged.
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
        // The block replaces the child's whole environment, which is why it also carries this
        // process's own variables. The command line is passed as a buffer that may be written to.
        // With no directory given, the child starts in this process's current one.
        if (CreateProcessA(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, block.data(),
                           working_directory.empty() ? nullptr : working_directory.c_str(), &startup, &process)) {
            DWORD code = 0;
            if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(process.hProcess, &code)) {
                // A code with the top bit set comes out negative: 0xC0000005 becomes -1073741819.
                exit_code = static_cast<int>(code);
            }
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    // Runs on failure as well, so a file that did open is closed when another did not.
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return exit_code;
}

// Standard output and error go to files, read back once the programme has ended.
ChildRun run(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options) {
    ChildRun result;
    // Both files live until the return, so they are still there when they are read back below.
    const TempFile out("tarvo-child-out");
    const TempFile err("tarvo-child-err");
    if (out.name().empty() || err.name().empty()) return result;
    result.exit_code =
        run_with_files(program, args, options.environment, options.working_directory, out.name(), err.name());
    result.output = read_whole_file(out.name());
    result.errors = read_whole_file(err.name());
    return result;
}

#else

// The operator's side of a run: standard input, and the steps still to do.
class Operator {
public:
    // Takes over the write end of the input pipe and closes it. The steps are kept by reference,
    // so the caller's list must outlive this object.
    Operator(pid_t pid, int input, const std::vector<OperatorStep>& steps) : pid_(pid), input_(input), steps_(steps) {}
    ~Operator() { end_input(); }

    // Does every step whose cue has come, in order.
    void act(const std::string& output) {
        // One call may carry out several steps, as long as each next cue is already there. Cues
        // are counted in the whole output so far, so a text that came before the previous step
        // still counts.
        while (next_ < steps_.size() && cue_seen(steps_[next_], output)) {
            const OperatorStep& step = steps_[next_];
            if (step.look) step.look(static_cast<int>(pid_));
            if (step.read) step.read(output);
            if (!step.input.empty() && input_ >= 0) {
                size_t done = 0;
                // A pipe may take only part of the text at a time. An error, such as the child
                // having closed its input, ends the writing but not the step.
                while (done < step.input.size()) {
                    const ssize_t n = ::write(input_, step.input.data() + done, step.input.size() - done);
                    if (n <= 0) break;
                    done += static_cast<size_t>(n);
                }
            }
            // A negative number addresses the process group, which the child leads, so programmes
            // it has started get the signal too.
            if (step.signal != 0) kill(step.to_group ? -pid_ : pid_, step.signal);
            if (!step.make_file.empty()) {
                const int made = ::open(step.make_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (made >= 0) ::close(made);
            }
            ++next_;
        }
        // With no step left, closing the input lets a child that reads to the end of file finish.
        if (next_ == steps_.size()) end_input();
    }
    bool watches_files() const { return next_ < steps_.size() && !steps_[next_].in_file.empty(); }

private:
    static int count(const std::string& text, const std::string& part) {
        int found = 0;
        // Matches do not overlap: "aa" is found twice in "aaaa". The part must not be empty, or
        // the search would never move on; cue_seen deals with that case first.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
        return found;
    }
    static bool cue_seen(const OperatorStep& step, const std::string& output) {
        if (step.seen.empty()) return true;
        const std::string text = step.in_file.empty() ? output : read_whole_file(step.in_file);
        return count(text, step.seen) >= step.times;
    }
    // May be called again after closing; the -1 keeps the descriptor from being closed twice.
    void end_input() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    pid_t pid_;
    int input_;
    const std::vector<OperatorStep>& steps_;
    size_t next_ = 0;
};

ChildRun run(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options) {
    ChildRun result;
    // -1 marks an end that was never opened, so the code below can skip it.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    const bool typed = !options.steps.empty();
    // The child keeps only the copies dup2 makes, as those lose the close-on-exec flag. Without
    // the flag it would hold the write end of its own input and never see that input end.
    if ((typed && pipe2(in_pipe, O_CLOEXEC) != 0) || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    if (options.on_terminal) {
        termios raw{};
        // A raw terminal does not turn LF into CR LF, so the output arrives as the programme wrote
        // it.
        cfmakeraw(&raw);
        if (openpty(&out_pipe[0], &out_pipe[1], nullptr, &raw, nullptr) != 0) return result;
        fcntl(out_pipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(out_pipe[1], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    // Everything the child needs, made before the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Typing to a programme that has already ended must not end this process.
    static const bool pipes_may_break = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipes_may_break;
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        // A group of its own lets the parent signal the child and its descendants without hitting
        // itself.
        setpgid(0, 0);
        signal(SIGPIPE, SIG_DFL);  // the programme gets it as it would from a shell
        const int in = typed ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out_pipe[1], STDOUT_FILENO) < 0 ||
            dup2(err_pipe[1], STDERR_FILENO) < 0) {
            _exit(127);
        }
        // Changes only the forked copy of the environment. Removal comes second, so a name in both
        // lists ends up unset.
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        for (const std::string& name : options.unset) unsetenv(name.c_str());
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(127);
        if (options.before_start) {
            // A result other than 0 becomes the exit code, and the programme is not started.
            const int refused = options.before_start();
            if (refused != 0) _exit(refused);
        }
        // Returns only on failure. The path is used as given, without a search through PATH.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    setpgid(pid, pid);  // as the child does itself: whichever comes first
    // While the parent held a write end open, reading would never come to the end of file and the
    // loop below would not finish.
    for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]})
        if (fd >= 0) ::close(fd);

    Operator person(pid, in_pipe[1], options.steps);
    // Steps without a cue are done before any output has come; with no steps there is no input to
    // close.
    person.act(result.output);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(options.give_up_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open_fds = 2;
    while (open_fds > 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            result.timed_out = true;
            // The whole group is killed, so no descendant is left running; waitpid below then
            // collects the child.
            kill(-pid, SIGKILL);
            break;
        }
        // A file is looked at again every 20 ms; the pipes wake the loop at once.
        const int ready = poll(fds, 2, person.watches_files() ? 20 : 500);
        // An interrupted poll is no failure: the reads are skipped and the loop goes round again.
        if (ready < 0 && errno != EINTR) break;
        for (int k = 0; k < 2 && ready > 0; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[k]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[k].fd = -1;  // end of file, or EIO from a terminal that has hung up
                --open_fds;
            }
        }
        // Also reached when poll timed out, since a cue may have appeared in a file without any
        // output.
        person.act(result.output);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) {
        // Either the exit code or the signal is filled in, depending on how the child ended.
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

#endif

}  // namespace

ChildRun run_child_with(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options) {
    ChildRun result = run(program, args, options);
    // Read after the run, when the child has finished with it.
    if (!options.transcript.empty()) result.transcript = read_whole_file(options.transcript);
    return result;
}

ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& environment,
                   const std::string& working_directory) {
    ChildOptions options;
    options.environment = environment;
    options.working_directory = working_directory;
    return run_child_with(program, args, options);
}

std::string with_lf_line_ends(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc", and a CR at
        // the very end stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

#if !defined(_WIN32)
// Runs the body in a forked copy, so what it changes in memory does not reach the caller; its text
// comes back through a pipe. A failure gives a text that begins with "child failed:".
std::string reported_by_a_forked_process(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "child failed: pipe";
    const pid_t pid = fork();
    if (pid < 0) return "child failed: fork";
    if (pid == 0) {
        ::close(fds[0]);
        const std::string report = body();
        size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) _exit(11);
            done += static_cast<size_t>(n);
        }
        // _exit skips the exit handlers and does not flush stdio buffers copied from the parent,
        // whose text would otherwise appear twice.
        _exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // The wait comes after reading to the end; the other way round, a report larger than the pipe
    // would leave both processes waiting for each other.
    if (waitpid(pid, &status, 0) != pid) return "child failed: not waited for";
    // The number is the raw wait status, so on Linux the exit code 11 shows as 11 * 256 = 2816.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: status " + std::to_string(status);
    return report;
}
#endif
