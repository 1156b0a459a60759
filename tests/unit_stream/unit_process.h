// tarvo-unit as a child process, and a tiny host at the other end of its
// line: what the tests of the byte-stream front drive it with.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ftw.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using Bytes = std::vector<uint8_t>;

// A scratch directory for sockets and files, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        char templ[] = "/tmp/tarvo_unit_XXXXXX";
        if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~ScratchDir() { nftw(path_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    static int remove_entry(const char* path, const struct stat*, int, FTW*) {
        remove(path);
        return 0;
    }
    std::string path_;
};

inline std::string file_text(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

inline bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Reads exactly `count` bytes from `fd`, each within `timeout_ms`; fewer on a
// time-out or at the end of the stream (*eof set then).
inline Bytes read_bytes(int fd, size_t count, int timeout_ms = 2000, bool* eof = nullptr) {
    Bytes out;
    if (eof != nullptr) *eof = false;
    while (out.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) break;
        uint8_t buffer[4096];
        const size_t want = std::min(count - out.size(), sizeof buffer);
        const ssize_t got = read(fd, buffer, want);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            if (eof != nullptr) *eof = true;
            break;
        }
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

inline bool write_bytes(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put <= 0) {
            if (put < 0 && errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

inline int connect_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int listen_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// tarvo-unit from the build tree, with its standard output and error on pipes.
class UnitProcess {
public:
    // `scenario_env`: TARVO_SIM_SCENARIO for the child; null leaves it unset.
    explicit UnitProcess(const std::vector<std::string>& args, const char* scenario_env = nullptr) {
        const std::string program = std::string(TARVO_BINARY_DIR) + "/bin/tarvo-unit";
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "TARVO_SIM_SCENARIO=", 19) != 0) env.emplace_back(*e);
        }
        if (scenario_env != nullptr) env.push_back(std::string("TARVO_SIM_SCENARIO=") + scenario_env);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~UnitProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    UnitProcess(const UnitProcess&) = delete;
    UnitProcess& operator=(const UnitProcess&) = delete;

    // The next line of standard output, without its line end; empty after a
    // time-out or at the end.
    std::string read_line(int timeout_ms = 5000) {
        for (;;) {
            const size_t end = stdout_.find('\n', taken_);
            if (end != std::string::npos) {
                std::string line = stdout_.substr(taken_, end - taken_);
                taken_ = end + 1;
                return line;
            }
            if (!collect(out_, stdout_, timeout_ms)) return {};
        }
    }

    void signal(int number) { kill(pid_, number); }

    // Whether the unit sleeps in a wait (its state in /proc/PID/stat is S).
    bool asleep() const {
        const int fd = open(("/proc/" + std::to_string(pid_) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char text[512];
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        if (got <= 0) return false;
        const std::string stat(text, static_cast<size_t>(got));
        const size_t name_end = stat.rfind(')');
        return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
    }

    // Waits for the end: the exit status, or -1 when it had to be killed.
    int wait(int timeout_ms = 60000) {
        int status = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (std::chrono::steady_clock::now() > limit) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        while (collect(out_, stdout_, 0)) {
        }
        while (collect(err_, stderr_, 0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Standard output not yet taken by read_line, and all of standard error
    // (complete after wait()).
    std::string rest_of_stdout() const { return stdout_.substr(taken_); }
    const std::string& stderr_text() const { return stderr_; }

private:
    static bool collect(int fd, std::string& into, int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        into.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string stdout_;
    size_t taken_ = 0;
    std::string stderr_;
};
