#include "tests/app/console_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

ConsoleRun run_console(const std::vector<std::string>& args, const std::string& scenario) {
    char transcript_path[] = "/tmp/tarvo-console-wire-XXXXXX";
    const int tfd = mkstemp(transcript_path);
    if (tfd >= 0) ::close(tfd);

    int pipe_fds[2];
    ConsoleRun run;
    if (pipe(pipe_fds) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        setenv("TARVO_SIM_SCENARIO", scenario.c_str(), 1);
        setenv("TARVO_SIM_TRANSCRIPT", transcript_path, 1);
        std::vector<char*> argv;
        static const std::string exe = TARVO_SIMTEST_EXE;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.transcript = read_file(transcript_path);
    std::remove(transcript_path);
    return run;
}

std::string expected_output(const std::string& name) {
    return read_file(std::string(TARVO_SOURCE_DIR) + "/tests/app/expected/" + name + ".txt");
}
