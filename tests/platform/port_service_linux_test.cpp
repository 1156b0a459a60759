// The Linux port service: its verdict and advice from given facts, the
// holders it finds in a process table (a fake one, and the real one with a
// real process holding a port), and whole reports over a fake sysfs tree
// whose ports are pseudo-terminals.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/port_service.h"
#include "platform/port_service_linux.h"
#include "tests/platform/fake_ftdi_tree.h"

namespace {

using linux_ports::holder;
using linux_ports::node_facts;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

node_facts facts_of(uint32_t mode, const char* group, bool may_open) {
    node_facts f;
    f.path = "/dev/ttyUSB0";
    f.exists = true;
    f.mode = S_IFCHR | mode;
    f.owner_name = "root";
    f.group_name = group;
    f.may_open = may_open;
    f.user_name = "alice";
    f.usb_vendor = 0x0403;
    return f;
}

holder process(int pid, const char* name, const char* exe, const char* args) {
    holder h;
    h.pid = pid;
    h.name = name;
    h.executable = exe;
    h.command_line = args;
    return h;
}

// ---- the verdict and the advice ------------------------------------------

TEST(PortJudgement, NoPermissionNamesTheGroupAndTheCommandThatAddsTheUser) {
    port_report report;
    linux_ports::judge(facts_of(0660, "dialout", false), {}, report);
    EXPECT_EQ(report.access, port_access::no_permission);
    EXPECT_EQ(report.access_note, "group dialout");
    EXPECT_EQ(joined(report.advice),
              "no permission to open /dev/ttyUSB0 (owner root, group dialout, crw-rw----).\n"
              "  Add user alice to group dialout and log in again: sudo usermod -aG dialout alice\n"
              "  or give the adapters to the operators' group with a udev rule in "
              "/etc/udev/rules.d/70-tarvo-flash.rules:\n"
              "    SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", GROUP=\"dialout\", MODE=\"0660\"\n"
              "  then: sudo udevadm control --reload && sudo udevadm trigger\n");
}

TEST(PortJudgement, AMemberWhoseSessionPredatesTheMembershipIsToldToLogInAgain) {
    node_facts f = facts_of(0660, "dialout", false);
    f.user_listed_in_group = true;
    f.session_has_group = false;
    port_report report;
    linux_ports::judge(f, {}, report);
    EXPECT_EQ(report.access, port_access::no_permission);
    EXPECT_EQ(joined(report.advice),
              "no permission to open /dev/ttyUSB0 (owner root, group dialout, crw-rw----).\n"
              "  User alice is in group dialout already, but this session began before that: log out and in "
              "again (or start a shell with: newgrp dialout).\n");
}

TEST(PortJudgement, AGroupThatCannotUseThePortIsNoAdviceOnlyAUdevRuleIs) {
    struct Case {
        uint32_t mode;
        const char* group;
    };
    for (const Case& c : {Case{0600, "root"}, Case{0660, "root"}, Case{0620, "tty"}}) {
        port_report report;
        linux_ports::judge(facts_of(c.mode, c.group, false), {}, report);
        const std::string text = joined(report.advice);
        EXPECT_EQ(report.access, port_access::no_permission) << c.group;
        EXPECT_EQ(text.find("usermod"), std::string::npos) << text;
        EXPECT_NE(text.find("GROUP=\"dialout\", MODE=\"0660\""), std::string::npos) << text;
    }
}

TEST(PortJudgement, AProgrammeHoldingThePortIsNamedWithWhereItRunsFrom) {
    port_report report;
    linux_ports::judge(facts_of(0660, "dialout", true),
                       {process(1234, "minicom", "/usr/bin/minicom", "minicom -D /dev/ttyUSB0")}, report);
    EXPECT_EQ(report.access, port_access::busy);
    EXPECT_EQ(report.access_note, "minicom, pid 1234");
    EXPECT_EQ(joined(report.advice),
              "/dev/ttyUSB0 is in use by minicom (pid 1234, /usr/bin/minicom, started as: minicom -D "
              "/dev/ttyUSB0).\n"
              "  Close that programme, or end it with: kill 1234\n");
}

TEST(PortJudgement, ModemManagerAndBrlttyAreNamedWithHowToKeepThemAway) {
    port_report report;
    linux_ports::judge(facts_of(0660, "dialout", true),
                       {process(567, "ModemManager", "/usr/sbin/ModemManager", "/usr/sbin/ModemManager")}, report);
    std::string text = joined(report.advice);
    EXPECT_EQ(report.access, port_access::busy);
    EXPECT_NE(text.find("held by ModemManager (pid 567"), std::string::npos) << text;
    EXPECT_NE(text.find("ATTRS{idVendor}==\"0403\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("sudo systemctl stop ModemManager"), std::string::npos) << text;

    linux_ports::judge(facts_of(0660, "dialout", true), {process(890, "brltty", "", "")}, report);
    text = joined(report.advice);
    EXPECT_NE(text.find("held by brltty (pid 890), the braille display daemon"), std::string::npos) << text;
    EXPECT_NE(text.find("sudo apt remove brltty"), std::string::npos) << text;
}

TEST(PortJudgement, NoPermissionAndAHolderAreBothTold) {
    port_report report;
    linux_ports::judge(facts_of(0660, "dialout", false), {process(42, "screen", "", "")}, report);
    EXPECT_EQ(report.access, port_access::no_permission);
    const std::string text = joined(report.advice);
    EXPECT_NE(text.find("usermod -aG dialout alice"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/ttyUSB0 is in use by screen (pid 42)."), std::string::npos) << text;
}

TEST(PortJudgement, AMissingNodeAndAFreePort) {
    node_facts missing;
    missing.path = "/dev/ttyUSB3";
    port_report report;
    linux_ports::judge(missing, {}, report);
    EXPECT_EQ(report.access, port_access::missing);
    EXPECT_EQ(report.advice.front(),
              "/dev/ttyUSB3 is listed by the kernel but its device node is missing; udev may still be creating it.");

    linux_ports::judge(facts_of(0660, "dialout", true), {}, report);
    EXPECT_EQ(report.access, port_access::available);
    EXPECT_TRUE(report.advice.empty());
    EXPECT_EQ(report.access_note, "");
}

TEST(PortJudgement, ModeText) {
    EXPECT_EQ(linux_ports::mode_text(S_IFCHR | 0660), "crw-rw----");
    EXPECT_EQ(linux_ports::mode_text(S_IFCHR | 0620), "crw--w----");
    EXPECT_EQ(linux_ports::mode_text(S_IFREG | 0755), "-rwxr-xr-x");
}

// ---- holders in a process table ------------------------------------------

// A process table of our own making: directories per pid with comm, exe,
// cmdline and fd links, and a lock table.
class FakeProc {
public:
    FakeProc() {
        char templ[] = "/tmp/tarvo_fake_proc_XXXXXX";
        if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = templ;
        port_service_linux_set_proc_root(root_.c_str());
    }
    ~FakeProc() {
        port_service_linux_set_proc_root(nullptr);
        nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }

    void add_process(int pid, const std::string& comm, const std::vector<std::string>& fd_targets) {
        const std::string dir = root_ + "/" + std::to_string(pid);
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/fd").c_str(), 0755);
        fake_ftdi_tree::write_file(dir + "/comm", comm + "\n");
        const std::string args = "/usr/bin/" + comm + std::string(1, '\0') + "-x" + std::string(1, '\0');
        FILE* f = std::fopen((dir + "/cmdline").c_str(), "wb");
        std::fwrite(args.data(), 1, args.size(), f);
        std::fclose(f);
        symlink(("/usr/bin/" + comm).c_str(), (dir + "/exe").c_str());
        for (size_t i = 0; i < fd_targets.size(); ++i) {
            symlink(fd_targets[i].c_str(), (dir + "/fd/" + std::to_string(i + 3)).c_str());
        }
    }

    void set_locks(const std::string& text) { fake_ftdi_tree::write_file(root_ + "/locks", text); }

private:
    static int remove_entry(const char* path, const struct stat*, int, FTW*) {
        remove(path);
        return 0;
    }

    std::string root_;
};

std::string lock_location(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    char text[64];
    std::snprintf(text, sizeof text, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return text;
}

TEST(PortHolders, FoundByOpenDescriptorAndByLockButNeverThisProcess) {
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    tree.add_port(fake_ftdi_tree::port_config{1, "FT000002"});
    const std::string node = tree.at(0).dev_node;
    const std::string other = tree.at(1).dev_node;

    FakeProc proc;
    proc.add_process(4242, "ModemManager", {"/dev/null", node});
    proc.add_process(4243, "minicom", {other});
    proc.add_process(4244, "tarvo-flash", {});
    proc.add_process(4245, "waiter", {});
    proc.add_process(static_cast<int>(getpid()), "self", {node});
    proc.set_locks("1: FLOCK  ADVISORY  WRITE 4244 " + lock_location(node) + " 0 EOF\n" +
                   "1: -> FLOCK  ADVISORY  WRITE 4245 " + lock_location(node) + " 0 EOF\n" +
                   "2: POSIX  ADVISORY  WRITE 4243 " + lock_location(other) + " 0 EOF\n" + "garbage line\n");

    const std::vector<holder> holders = linux_ports::find_holders(node);
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].pid, 4242);
    EXPECT_EQ(holders[0].name, "ModemManager");
    EXPECT_EQ(holders[0].executable, "/usr/bin/ModemManager");
    EXPECT_EQ(holders[0].command_line, "/usr/bin/ModemManager -x");
    EXPECT_EQ(holders[1].pid, 4244);
    EXPECT_EQ(holders[1].name, "tarvo-flash");

    const port_report report = port_report_at(0);
    EXPECT_EQ(report.access, port_access::busy);
    EXPECT_EQ(report.access_note, "ModemManager, pid 4242");
    EXPECT_NE(joined(report.advice).find("ID_MM_DEVICE_IGNORE"), std::string::npos);
}

// A real process, holding a real port open, found in the real /proc.
TEST(PortHolders, ARealProcessHoldingThePortIsNamed) {
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    const std::string slave = tree.at(0).slave_path;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);  // kept across exec
        if (fd < 0) _exit(10);
        execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(11);
    }
    port_report report;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        report = port_report_at(0);
    } while (report.access != port_access::busy && std::chrono::steady_clock::now() < until);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    EXPECT_EQ(report.access, port_access::busy);
    EXPECT_EQ(report.access_note, "sleep, pid " + std::to_string(child));
    ASSERT_FALSE(report.advice.empty());
    EXPECT_NE(report.advice[0].find("is in use by sleep (pid " + std::to_string(child) + ", "), std::string::npos)
        << report.advice[0];
    EXPECT_NE(report.advice[0].find("started as: sleep 30"), std::string::npos) << report.advice[0];
    EXPECT_EQ(report.advice[1], "  Close that programme, or end it with: kill " + std::to_string(child));

    EXPECT_EQ(port_report_at(0).access, port_access::available) << "once it has gone";
}

// ---- whole reports over a fake sysfs tree ------------------------------------

TEST(PortReport, NamesTheNodeAndChipAndFindsPortsByNameOrByLink) {
    fake_ftdi_tree tree;
    fake_ftdi_tree::port_config first;
    first.number = 3;
    first.bcd_device = 0x0700;  // FT2232H
    tree.add_port(first);
    fake_ftdi_tree::port_config second;
    second.number = 7;
    tree.add_port(second);

    const port_report report = port_report_at(1);
    EXPECT_EQ(report.path, tree.root() + "/dev/ttyUSB7");
    EXPECT_EQ(report.chip, "FT232R");
    EXPECT_EQ(port_report_at(0).chip, "FT2232H");
    EXPECT_EQ(port_report_at(2).path, "") << "beyond the list";
    EXPECT_EQ(port_report_at(-1).path, "");

    EXPECT_EQ(port_index_of((tree.root() + "/dev/ttyUSB3").c_str()), 0);
    EXPECT_EQ(port_index_of((tree.root() + "/dev/ttyUSB7").c_str()), 1);
    // A link elsewhere to the same device, as /dev/serial/by-id/... is.
    const std::string by_id = tree.root() + "/dev/usb-FTDI_Cable_FT000001-if00-port0";
    ASSERT_EQ(symlink(tree.at(1).slave_path.c_str(), by_id.c_str()), 0);
    EXPECT_EQ(port_index_of(by_id.c_str()), 1);
    EXPECT_EQ(port_index_of((tree.root() + "/dev/ttyUSB9").c_str()), -1);
    EXPECT_EQ(port_index_of("/dev/null"), -1);
    EXPECT_EQ(port_index_of(""), -1);
    EXPECT_EQ(port_index_of(nullptr), -1);
    std::remove(by_id.c_str());
}

TEST(PortReport, AMissingDeviceNode) {
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    ASSERT_EQ(std::remove(tree.at(0).dev_node.c_str()), 0);
    const port_report report = port_report_at(0);
    EXPECT_EQ(report.access, port_access::missing);
    EXPECT_EQ(report.access_note, "no device node");
}

// A user without the right to the port: run in a child that has given up
// root, so that the refusal is real.
TEST(PortReport, AUserWithoutTheRightToThePortIsToldWhatToDo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    const std::string slave = tree.at(0).slave_path;
    ASSERT_EQ(chmod(slave.c_str(), 0660), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        const port_report report = port_report_at(0);
        std::string text = std::string(port_access_word(report.access)) + "\n" + joined(report.advice);
        if (write(fds[1], text.data(), text.size()) < 0) _exit(11);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "10: cannot drop root";

    struct stat st {};
    ASSERT_EQ(stat(slave.c_str(), &st), 0);
    const group* g = getgrgid(st.st_gid);
    const std::string group_name = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
    EXPECT_EQ(text.rfind("no-permission\nno permission to open " + tree.at(0).dev_node, 0), 0u) << text;
    EXPECT_NE(text.find("group " + group_name + ", crw-rw----"), std::string::npos) << text;
    const passwd* nobody = getpwuid(65534);
    if (nobody != nullptr && group_name != "root") {
        EXPECT_NE(text.find("sudo usermod -aG " + group_name + " " + nobody->pw_name), std::string::npos) << text;
    }
}

}  // namespace
