#include "tests/app/console_run.h"

#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/temp_file.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace {
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#if !defined(_WIN32)
// Reads both descriptors to their end (or, for a terminal, until its last
// writer has gone).
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[k]->append(buffer, static_cast<size_t>(got));
            } else {
                fds[k].fd = -1;  // end of file, or EIO from a terminal that has hung up
                --open_fds;
            }
        }
    }
}
#endif
}  // namespace

ConsoleRun run_console(const std::vector<std::string>& args, const std::string& scenario) {
    const TempFile transcript("tarvo-console-wire");
    const ChildRun child = run_child(TARVO_SIMTEST_EXE, args,
                                     {{"TARVO_SIM_SCENARIO", scenario}, {"TARVO_SIM_TRANSCRIPT", transcript.name()}});
    ConsoleRun run;
#if defined(_WIN32)
    // The console in text mode ends its lines with CR LF; the texts are the same.
    run.output = with_lf_line_ends(child.output);
    run.errors = with_lf_line_ends(child.errors);
#else
    run.output = child.output;
    run.errors = child.errors;
#endif
    run.exit_code = child.exit_code;
    run.transcript = read_file(transcript.name());
    return run;
}

ConsoleRun run_console_on_terminal(const std::vector<std::string>& args, const std::string& scenario,
                                   const char* no_color) {
    ConsoleRun run;
#if !defined(_WIN32)
    const TempFile transcript("tarvo-console-wire");
    int terminal = -1;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&terminal, &slave, nullptr, &raw, nullptr) != 0) return run;
    int err_fds[2];
    if (pipe(err_fds) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(err_fds[1], STDERR_FILENO);
        for (int fd : {terminal, slave, err_fds[0], err_fds[1], in}) ::close(fd);
        setenv("TARVO_SIM_SCENARIO", scenario.c_str(), 1);
        setenv("TARVO_SIM_TRANSCRIPT", transcript.name().c_str(), 1);
        if (no_color != nullptr) {
            setenv("NO_COLOR", no_color, 1);
        } else {
            unsetenv("NO_COLOR");
        }
        std::vector<char*> argv;
        static const std::string exe = TARVO_SIMTEST_EXE;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    ::close(slave);
    ::close(err_fds[1]);
    drain(terminal, err_fds[0], run.output, run.errors);
    ::close(terminal);
    ::close(err_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.transcript = read_file(transcript.name());
#else
    (void)args;
    (void)scenario;
    (void)no_color;
#endif
    return run;
}

std::string expected_output(const std::string& name) {
    return read_file(std::string(TARVO_SOURCE_DIR) + "/tests/app/expected/" + name + ".txt");
}
