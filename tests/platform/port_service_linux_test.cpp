// The Linux port service: its verdict and advice from given facts, the
// holders it finds in a process table (a fake one, and the real one with
// real processes of root and of another user holding a port, looked at by
// root and by that other user), the latency timer, the ports of other
// drivers, and whole reports over a fake sysfs tree whose ports are
// pseudo-terminals.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/port_service.h"
#include "platform/port_service_linux.h"
#include "platform/system_files_linux.h"
#include "tests/platform/fake_ftdi_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/text_lines.h"

namespace {

using linux_ports::holder;
using linux_ports::node_facts;
using linux_ports::process_view;

// Serves as both uid and gid. It has to agree with the nobody line of FakeSystem's passwd and with
// the gid=65534 mount option in the hidepid cases.
constexpr uid_t NOBODY = 65534;

// The last line gets a line end too, so expected texts finish with "\n", and an empty list gives
// an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The callback with which nftw deletes a tree. Callers pass FTW_DEPTH, so that a directory comes
// after its contents and is empty by then, and FTW_PHYS, so that a link is removed itself and not
// followed: the fake fd links lead to device nodes outside the tree. It returns 0 even when a
// removal fails, because any other value would stop the walk.
int remove_entry(const char* path, const struct stat*, int, FTW*) {
    remove(path);
    return 0;
}

// mkdtemp writes the chosen name over the six X characters in place, which is why the template is
// a modifiable string and is also the result.
std::string make_temp_dir(const char* name) {
    std::string templ = std::string("/tmp/") + name + "_XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // mkdtemp makes the directory with mode 0700. The children that become nobody must be able to
    // enter it, or every fake file would be out of their reach.
    chmod(templ.c_str(), 0755);
    return templ;
}

// Makes each parent in turn and then the path itself: for "/tmp/a" the first slash found is at 4,
// giving "/tmp", and the next search gives npos, whose substr is the whole path and which also
// ends the loop. The path must be absolute. Results of mkdir are ignored because the upper
// directories usually exist already.
void make_dirs(const std::string& path) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

// A port that may be opened, whose latency timer holds the flashing value.
node_facts facts_of(uint32_t mode, const char* group, bool may_open) {
    // The timer passes on two counts, its value of 2 and the flag of 1, and either is enough
    // alone. A test that wants a latency problem therefore has to change both fields, while tests
    // of permission and holders can leave them as they are.
    node_facts f;
    f.path = "/dev/ttyUSB0";
    f.exists = true;
    f.mode = S_IFCHR | mode;
    f.owner_name = "root";
    f.group_name = group;
    f.may_open = may_open;
    f.user_name = "alice";
    f.usb_vendor = 0x0403;
    f.latency.path = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer";
    f.latency.exists = true;
    f.latency.value = 2;
    f.latency.flag = 1;
    return f;
}

// The defaults describe a programme of the viewing user found through an open descriptor. An empty
// user, executable or command line means that it could not be learnt, and the advice then leaves
// that part out of its brackets. With same_user false the suggested command becomes "sudo kill".
holder process(int pid, const char* name, const char* exe, const char* args, const char* user = "alice",
               bool same_user = true, holder::how by = holder::how::open) {
    holder h;
    h.pid = pid;
    h.by = by;
    h.name = name;
    h.user = user;
    h.same_user = same_user;
    h.executable = exe;
    h.command_line = args;
    return h;
}

// Leaves all the signs of hidden processes at their defaults, which judge takes as a complete
// look; with no holders either, a port in order comes out as available.
process_view seen(std::vector<holder> holders = {}) {
    process_view view;
    view.holders = std::move(holders);
    return view;
}

// Runs the verdict alone on facts made up by the test, so these cases need no device, no root
// rights and no fake tree.
port_report judged(const node_facts& facts, const process_view& view) {
    port_report report;
    linux_ports::judge(facts, view, report);
    return report;
}

// A system root of our own: etc/passwd, etc/group and, when asked, the
// package's udev rule.
class FakeSystem {
public:
    // The root is one setting for the whole process, as the lookups take no root of their own, so
    // two of these should not be in use at once. A child forked while it is set inherits it, which
    // lets as_nobody read the same fake databases.
    FakeSystem() : root_(make_temp_dir("tarvo_fake_system")) {
        make_dirs(root_ + "/etc");
        // Alice belongs to group 20 through the member list in the group file, bob only through
        // the fourth field of his line here. That gives the membership test both routes.
        fake_ftdi_tree::write_file(root_ + "/etc/passwd",
                                   "root:x:0:0:root:/root:/bin/sh\n"
                                   "alice:x:1000:1000:Alice,,,:/home/alice:/bin/bash\n"
                                   "bob:x:1001:20::/home/bob:/bin/bash\n"
                                   "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin");  // no line end
        // Group 30 appears only on the line with the plus sign, so a lookup that took this line
        // for an ordinary entry would return its name instead of the number.
        fake_ftdi_tree::write_file(root_ + "/etc/group",
                                   "root:x:0:\n"
                                   "dialout:x:20:carol,alice\n"
                                   "+nisgroup::30:alice\n"
                                   "alice:x:1000:\n"
                                   "nogroup:x:65534:\n");
        linux_system_files_set_root(root_.c_str());
    }
    ~FakeSystem() {
        // The setting is changed before the directory goes, so that it does not point at a deleted
        // tree.
        linux_system_files_set_root(nullptr);
        nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    // A copy would delete the directory and change the root while the first object still relied on
    // both.
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    // The directory is given as the running system would name it, with a leading slash and without
    // the fake root. The content is a mere comment line, since the tests rest on the file being
    // there and not on its rules.
    void install_rule(const std::string& dir) {
        make_dirs(root_ + dir);
        fake_ftdi_tree::write_file(root_ + dir + "/60-tarvo-flash.rules", "# rule\n");
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Runs `look` in a child process that has become user nobody (uid and gid
// 65534, no other groups) and returns what it gave; "child failed: ..." when
// it could not become nobody.
std::string as_nobody(const std::function<std::string()>& look) {
    // The change of user happens in the forked child and cannot be undone there, so the test
    // itself keeps its rights. Only the returned text comes back: what `look` assigns to captured
    // variables stays in the child.
    return reported_by_a_forked_process([&]() -> std::string {
        // The order matters: groups and gid go first, because after setuid the process no longer
        // has the right to change them. _exit leaves without running destructors, which would
        // otherwise delete the fake trees the parent still uses.
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(10);
        return look();
    });
}

// A report as text: "WORD (NOTE)\nADVICE...".
std::string report_text(const port_report& report) {
    // The verdict is all of the first line, so callers that cannot foresee the advice cut the text
    // at its first line end. Without a note the brackets go too: a free port gives "available\n".
    std::string text = port_access_word(report.access);
    if (!report.access_note.empty()) text += " (" + report.access_note + ")";
    return text + "\n" + joined(report.advice);
}

// The report of the port at `index` from one look at every port; an empty
// one beyond the list.
port_report report_at(int index) {
    // Each call looks afresh, so a test can change a file, a mode or a process and call again to
    // see the effect. The index is checked for being negative before the cast, which would turn -1
    // into a huge number.
    const std::vector<port_report> reports = port_reports([](int, const port_report&) { return true; });
    return index >= 0 && static_cast<size_t>(index) < reports.size() ? reports[static_cast<size_t>(index)]
                                                                     : port_report{};
}

// The index of the first port that `path` names; -1 when none does.
int index_named(const char* path) {
    // The chooser declines every port, so none is judged: the path that port_named compares is
    // filled in without that, and the result does not depend on who holds the port.
    const std::vector<port_report> reports = port_reports([](int, const port_report&) { return false; });
    for (size_t i = 0; i < reports.size(); ++i) {
        if (port_named(reports[i], path)) return static_cast<int>(i);
    }
    return -1;
}

// ---- the user and group databases, the udev rule -----------------------------

TEST(SystemFiles, NamesComeFromTheFilesAndNumbersStandInForTheUnknown) {
    // Uid and gid 4711 appear in neither file, so their own digits are the expected names.
    FakeSystem system;
    EXPECT_EQ(linux_system::user_name(1000), "alice");
    EXPECT_EQ(linux_system::user_name(NOBODY), "nobody") << "the last line has no line end";
    EXPECT_EQ(linux_system::user_name(4711), "4711");
    EXPECT_EQ(linux_system::group_name(20), "dialout");
    EXPECT_EQ(linux_system::group_name(30), "30") << "NIS markers name nobody";
    EXPECT_EQ(linux_system::group_name(4711), "4711");

    // The three routes to yes: alice stands in dialout's member list, bob has 20 as the gid of his
    // passwd line though the list omits him, and alice's own group has an empty list but is her
    // primary one. A uid without a passwd line is in no group, and that is an answer of false, not
    // an error.
    EXPECT_TRUE(linux_system::user_in_group(1000, 20)) << "a listed member";
    EXPECT_TRUE(linux_system::user_in_group(1001, 20)) << "the primary group";
    EXPECT_TRUE(linux_system::user_in_group(1000, 1000));
    EXPECT_FALSE(linux_system::user_in_group(NOBODY, 20));
    EXPECT_FALSE(linux_system::user_in_group(4711, 20));
}

// The rule is added in rising order of precedence, /lib, /usr/lib, /etc, and the earlier copies
// stay. Each new answer thus shows that the later directory wins and not merely that it is read.
// The paths come back without the fake root, as they are meant to be shown to the user.
TEST(SystemFiles, TheInstalledRuleIsFoundWhereUdevReadsIt) {
    {
        // The inner block ends this fake system before the second one is made, so only one root is
        // in force at a time.
        FakeSystem system;
        EXPECT_EQ(linux_system::installed_udev_rule(), "");
        system.install_rule("/lib/udev/rules.d");
        EXPECT_EQ(linux_system::installed_udev_rule(), "/lib/udev/rules.d/60-tarvo-flash.rules");
        system.install_rule("/usr/lib/udev/rules.d");
        EXPECT_EQ(linux_system::installed_udev_rule(), "/usr/lib/udev/rules.d/60-tarvo-flash.rules");
        system.install_rule("/etc/udev/rules.d");
        EXPECT_EQ(linux_system::installed_udev_rule(), "/etc/udev/rules.d/60-tarvo-flash.rules")
            << "the administrator's copy takes the package's place";
    }
    FakeSystem masked;
    masked.install_rule("/usr/lib/udev/rules.d");
    make_dirs(masked.root() + "/etc/udev/rules.d");
    // A link to /dev/null in /etc switches off the rule of the same file name, which is udev's own
    // convention. The search has to stop there and report no rule; going on to /usr/lib would name
    // a rule that udev does not apply.
    ASSERT_EQ(symlink("/dev/null", (masked.root() + "/etc/udev/rules.d/60-tarvo-flash.rules").c_str()), 0);
    EXPECT_EQ(linux_system::installed_udev_rule(), "") << "masked";
}

// ---- the verdict and the advice ------------------------------------------

TEST(PortJudgement, PermissionAdviceNamesThePackagesRuleOrSuggestsOneThatMatchesIt) {
    // An empty rule means that none is installed. The advice is compared as a whole, so a line too
    // many fails as surely as a missing one.
    struct Case {
        const char* what;
        uint32_t mode;
        const char* group;
        const char* rule;
        const char* advice;
    };
    // Two questions pick the text. Is the port's group dialout? Then joining it helps, and usermod
    // is suggested; with group root it is not. Is the rule installed? Then it is named instead of
    // being spelt out, and a port still in group root shows that the rule has not reached it yet,
    // so the advice is to plug in again or trigger udev.
    const Case cases[] = {
        {"no rule, a group that helps", 0660, "dialout", "",
         "no permission to open /dev/ttyUSB0 (owner root, group dialout, crw-rw----).\n"
         "  Add user alice to group dialout and log in again: sudo usermod -aG dialout alice\n"
         "  or give the adapters to group dialout and to the user at the machine's own seat with a udev rule in "
         "/etc/udev/rules.d/60-tarvo-flash.rules:\n"
         "    SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB[0-9]*\", ATTRS{idVendor}==\"0403\", GROUP=\"dialout\", "
         "MODE=\"0660\", TAG+=\"uaccess\"\n"
         "  then: sudo udevadm control --reload && sudo udevadm trigger\n"},
        {"no rule, root's port", 0600, "root", "",
         "no permission to open /dev/ttyUSB0 (owner root, group root, crw-------).\n"
         "  Give the adapters to group dialout and to the user at the machine's own seat with a udev rule in "
         "/etc/udev/rules.d/60-tarvo-flash.rules:\n"
         "    SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB[0-9]*\", ATTRS{idVendor}==\"0403\", GROUP=\"dialout\", "
         "MODE=\"0660\", TAG+=\"uaccess\"\n"
         "  then: sudo udevadm control --reload && sudo udevadm trigger\n"},
        {"the rule in force", 0660, "dialout", "/usr/lib/udev/rules.d/60-tarvo-flash.rules",
         "no permission to open /dev/ttyUSB0 (owner root, group dialout, crw-rw----).\n"
         "  The udev rule /usr/lib/udev/rules.d/60-tarvo-flash.rules gives the adapters to group dialout and to "
         "the user at the machine's own seat.\n"
         "  Add user alice to group dialout and log in again: sudo usermod -aG dialout alice\n"},
        {"the rule not yet applied", 0660, "root", "/lib/udev/rules.d/60-tarvo-flash.rules",
         "no permission to open /dev/ttyUSB0 (owner root, group root, crw-rw----).\n"
         "  The udev rule /lib/udev/rules.d/60-tarvo-flash.rules gives the adapters to group dialout and to the "
         "user at the machine's own seat.\n"
         "  It has not been applied to this port: plug the adapter in again, or: sudo udevadm control --reload "
         "&& sudo udevadm trigger\n"},
    };
    for (const Case& c : cases) {
        // may_open is false in every case, and that alone settles the verdict here; mode and group
        // only shape the wording, 0660 for instance being shown as crw-rw----.
        node_facts f = facts_of(c.mode, c.group, false);
        f.udev_rule = c.rule;
        const port_report report = judged(f, seen());
        EXPECT_EQ(report.access, port_access::no_permission) << c.what;
        EXPECT_EQ(report.access_note, std::string("group ") + c.group) << c.what;
        EXPECT_EQ(joined(report.advice), c.advice) << c.what;
    }
}

// The two flags disagree on purpose: the group file lists the user, but a session keeps the groups
// it got at login. Another usermod would change nothing, so the expected text has neither that nor
// a rule, only the new login.
TEST(PortJudgement, AMemberWhoseSessionPredatesTheMembershipIsToldToLogInAgain) {
    node_facts f = facts_of(0660, "dialout", false);
    f.user_listed_in_group = true;
    f.session_has_group = false;
    EXPECT_EQ(joined(judged(f, seen()).advice),
              "no permission to open /dev/ttyUSB0 (owner root, group dialout, crw-rw----).\n"
              "  User alice is in group dialout already, but this session began before that: log out and in "
              "again (or start a shell with: newgrp dialout).\n");
}

TEST(PortJudgement, AHolderIsNamedWithItsUserAndHowToEndIt) {
    // The holder belongs to the viewing user, so a plain kill is enough. All the parts in brackets
    // are known here; the cases below take some of them away.
    port_report report = judged(facts_of(0660, "dialout", true),
                                seen({process(1234, "minicom", "/usr/bin/minicom", "minicom -D /dev/ttyUSB0")}));
    EXPECT_EQ(report.access, port_access::busy);
    EXPECT_EQ(report.access_note, "minicom, pid 1234");
    ASSERT_EQ(report.holders.size(), 1u);
    EXPECT_EQ(report.holders[0].pid, 1234);
    EXPECT_EQ(report.holders[0].name, "minicom");
    EXPECT_EQ(report.holders[0].user, "alice");
    EXPECT_EQ(joined(report.advice),
              "/dev/ttyUSB0 is in use by minicom (pid 1234, user alice, /usr/bin/minicom, started as: minicom -D "
              "/dev/ttyUSB0).\n"
              "  Close that programme, or end it with: kill 1234\n");

    // Another user's programme, seen only through its lock: no executable.
    report = judged(facts_of(0660, "dialout", true),
                    seen({process(77, "cat", "", "cat /dev/ttyUSB0", "root", false, holder::how::lock)}));
    // With no executable the brackets go straight from the user to the command line, without an
    // empty place or a doubled comma.
    EXPECT_EQ(joined(report.advice),
              "/dev/ttyUSB0 is in use by cat (pid 77, user root, started as: cat /dev/ttyUSB0).\n"
              "  Close that programme, or end it with: sudo kill 77\n");

    // A lock whose owner the kernel does not tell.
    report = judged(facts_of(0660, "dialout", true), seen({process(0, "", "", "", "", false, holder::how::lock)}));
    // Pid 0 stands for a holder without a known process. The lock alone proves that the port is
    // taken, so the verdict is busy all the same, but no kill command can be offered.
    EXPECT_EQ(report.access, port_access::busy);
    EXPECT_EQ(report.access_note, "locked, holder not named");
    EXPECT_TRUE(contains(joined(report.advice), "is locked by a programme the system does not name"));

    // A login prompt on the port, found as its terminal.
    report = judged(facts_of(0660, "dialout", true),
                    seen({process(9, "agetty", "", "/sbin/agetty ttyUSB0", "root", false, holder::how::terminal)}));
    // Killing a login prompt is no lasting cure, as its service starts it again. The advice stops
    // the service instead, whose instance name is the last part of the path: /dev/ttyUSB0 gives
    // ttyUSB0.
    EXPECT_TRUE(contains(joined(report.advice), "sudo systemctl stop serial-getty@ttyUSB0.service"));
}

// A process picks its own name and arguments, so they can hold escape sequences and line ends that
// would act on the terminal or look like further lines of the report.
TEST(PortJudgement, TextOfTheHolderIsShownWithoutItsControlCharactersAndCut) {
    const std::string args = "evil\x1b]0;owned\x07 \r\n" + std::string(80, 'a');
    const port_report report =
        judged(facts_of(0660, "dialout", true), seen({process(5, "ev\x1b[2Jil", "/tmp/x\ny", args.c_str())}));
    EXPECT_EQ(report.access_note, "ev?[2Jil, pid 5");
    EXPECT_EQ(report.holders.at(0).name, "ev?[2Jil");
    // Each control character becomes one question mark and blanks stay. The result is held to 60
    // characters: 17 for the cleaned beginning, 40 of the 80 letters, and 3 for the dots.
    const std::string expected_args = "evil?]0;owned? ??" + std::string(40, 'a') + "...";
    EXPECT_EQ(report.advice.at(0),
              "/dev/ttyUSB0 is in use by ev?[2Jil (pid 5, user alice, /tmp/x?y, started as: " + expected_args + ").");
    // The cast keeps bytes from 0x80 up from counting as negative where char is signed; they would
    // otherwise pass for control characters.
    for (const std::string& line : report.advice) {
        for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
    }
}

// Closing the programme is not enough for these two, since they are services that take ports by
// themselves. The advice therefore names the daemon and tells how to keep it off the adapters.
TEST(PortJudgement, ModemManagerAndBrlttyAreNamedWithHowToKeepThemAway) {
    node_facts f = facts_of(0660, "dialout", true);
    std::string text =
        joined(judged(f, seen({process(567, "ModemManager", "/usr/sbin/ModemManager", "", "root", false)})).advice);
    EXPECT_TRUE(contains(text, "held by ModemManager (pid 567")) << text;
    EXPECT_TRUE(contains(text, "udev rule in /etc/udev/rules.d/60-tarvo-flash.rules:")) << text;
    EXPECT_TRUE(contains(text, "ATTRS{idVendor}==\"0403\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"")) << text;
    EXPECT_TRUE(contains(text, "sudo systemctl stop ModemManager")) << text;

    // With the rule installed the text refers to it and must not print the ID_MM_DEVICE_IGNORE
    // line again, which would have the user write a second rule for the same purpose.
    f.udev_rule = "/usr/lib/udev/rules.d/60-tarvo-flash.rules";
    text = joined(judged(f, seen({process(567, "ModemManager", "", "", "root", false)})).advice);
    EXPECT_TRUE(contains(text, "The udev rule /usr/lib/udev/rules.d/60-tarvo-flash.rules tells it to leave these"))
        << text;
    EXPECT_FALSE(contains(text, "ID_MM_DEVICE_IGNORE")) << text;

    // No user is known here, so the brackets hold the pid alone.
    text = joined(judged(f, seen({process(890, "brltty", "", "", "")})).advice);
    EXPECT_TRUE(contains(text, "held by brltty (pid 890), the braille display daemon")) << text;
    EXPECT_TRUE(contains(text, "sudo apt remove brltty")) << text;
}

// Permission decides the verdict, but the holder is still reported: a user who only joined the
// group would next find the port busy.
TEST(PortJudgement, NoPermissionAndAHolderAreBothTold) {
    const port_report report = judged(facts_of(0660, "dialout", false), seen({process(42, "screen", "", "", "")}));
    EXPECT_EQ(report.access, port_access::no_permission);
    const std::string text = joined(report.advice);
    EXPECT_TRUE(contains(text, "usermod -aG dialout alice")) << text;
    EXPECT_TRUE(contains(text, "/dev/ttyUSB0 is in use by screen (pid 42).")) << text;
}

// The latency timer: settable when it holds the value, when this user may
// write it, or when the tty has the low-latency flag.
TEST(PortJudgement, ALatencyTimerThatCannotBeSetMakesThePortUnusable) {
    // A value of -1 means that none could be read. The flag has three states: 1 for present, 0 for
    // absent and -1 for unknown.
    struct Case {
        bool exists;
        int value;
        bool writable;
        int flag;
        port_access access;
    };
    // One way to the right timing is enough, and the first four rows after another show each
    // alone: the value is already 2, the attribute may be written, or the flag is there, with or
    // without an attribute. The port is unusable only when all are known to fail; an unknown flag
    // leaves the question open, hence unverified in the last row.
    const Case cases[] = {
        {true, 2, false, 0, port_access::available},   // the udev rule set it
        {true, 16, true, 0, port_access::available},   // root, or a writable attribute
        {true, 16, false, 1, port_access::available},  // ftdi_sio's low-latency flag
        {false, -1, false, 1, port_access::available},  {true, 16, false, 0, port_access::unusable},
        {true, -1, false, 0, port_access::unusable},    {false, -1, false, 0, port_access::unusable},
        {true, 16, false, -1, port_access::unverified},  // the flag cannot be told
    };
    for (const Case& c : cases) {
        node_facts f = facts_of(0660, "dialout", true);
        f.latency.exists = c.exists;
        f.latency.value = c.value;
        f.latency.writable = c.writable;
        f.latency.flag = c.flag;
        const port_report report = judged(f, seen());
        EXPECT_EQ(report.access, c.access) << c.exists << " " << c.value << " " << c.writable << " " << c.flag;
        if (c.access == port_access::unusable) {
            EXPECT_EQ(report.access_note, "latency timer cannot be set");
        }
    }
}

TEST(PortJudgement, TheLatencyAdviceNamesTheRuleThatSetsTheTimer) {
    node_facts f = facts_of(0660, "dialout", true);
    // The path does not exist, so its mode cannot be read and the text shows "?" in its place.
    // Value and flag are both changed because either of the defaults would be enough to pass.
    f.latency.path = "/nonexistent/latency_timer";
    f.latency.value = 16;
    f.latency.flag = 0;
    EXPECT_EQ(joined(judged(f, seen()).advice),
              "the latency timer of /dev/ttyUSB0 cannot be set: /nonexistent/latency_timer (?, 16 ms) may not be "
              "written by this user, and the port has no low-latency flag.\n"
              "  A udev rule in /etc/udev/rules.d/60-tarvo-flash.rules sets it to 2 ms when the adapter is plugged "
              "in:\n"
              "    SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"2\"\n"
              "  then: sudo udevadm control --reload && sudo udevadm trigger --action=change\n");
    // The installed rule replaces the suggested one in the second line. As the port still has 16
    // ms, the rule has not acted on it yet, which is why the advice is to plug in again or trigger
    // udev.
    f.udev_rule = "/usr/lib/udev/rules.d/60-tarvo-flash.rules";
    EXPECT_EQ(judged(f, seen()).advice.at(1),
              "  The udev rule /usr/lib/udev/rules.d/60-tarvo-flash.rules sets it to 2 ms when the adapter is "
              "plugged in: plug it in again, or: sudo udevadm control --reload && sudo udevadm trigger "
              "--action=change");
}

// "available" only when every process that could hold the port was seen.
TEST(PortJudgement, WhatCouldNotBeSeenIsNeverAvailable) {
    // Each function spoils an otherwise complete view in one way, or in two to show how notes are
    // joined. They capture nothing, which is what lets a lambda be stored as a plain function
    // pointer.
    struct Case {
        void (*hide)(process_view&);
        const char* note;
    };
    const Case cases[] = {
        {[](process_view& v) { v.unreadable = 87; }, "87 processes not readable"},
        {[](process_view& v) { v.unreadable = 1; }, "1 process not readable"},
        {[](process_view& v) { v.hidden_by_mount = true; }, "/proc hides other users' processes"},
        {[](process_view& v) { v.outside_namespace = true; }, "processes outside this container hidden"},
        {[](process_view& v) { v.self_unknown = true; }, "cannot tell whether /proc hides processes"},
        {[](process_view& v) { v.table_unreadable = true; }, "process table not readable"},
        {[](process_view& v) {
             v.hidden_by_mount = true;
             v.unreadable = 3;
         },
         "/proc hides other users' processes; 3 processes not readable"},
    };
    // The notes are compared exactly: one process is put in the singular, and two causes are
    // joined by a semicolon with the mount option before the count.
    for (const Case& c : cases) {
        process_view view;
        c.hide(view);
        port_report report = judged(facts_of(0660, "dialout", true), view);
        EXPECT_EQ(report.access, port_access::unverified) << c.note;
        EXPECT_EQ(report.access_note, c.note);
        ASSERT_FALSE(report.advice.empty());
        // rfind with start position 0 can match only at the very beginning, so a result of 0 means
        // that the line starts with this text.
        EXPECT_EQ(report.advice[0].rfind("whether another programme has /dev/ttyUSB0 open cannot be told: ", 0), 0u)
            << report.advice[0];

        // A holder seen is certain, whatever else was out of sight.
        view.holders.push_back(process(3, "cat", "", ""));
        EXPECT_EQ(judged(facts_of(0660, "dialout", true), view).access, port_access::busy) << c.note;
    }
    // The counterpart to the loop: the same facts with nothing hidden give available, without note
    // or advice. Without it, a verdict that was unverified every time would go unnoticed.
    const port_report report = judged(facts_of(0660, "dialout", true), seen());
    EXPECT_EQ(report.access, port_access::available);
    EXPECT_EQ(report.access_note, "");
    EXPECT_TRUE(report.advice.empty());
}

TEST(PortJudgement, AMissingNode) {
    // Only the path is filled in. With `exists` left at its default the node counts as absent, and
    // that is reported ahead of permission or latency, which mean nothing for a node that is not
    // there.
    node_facts missing;
    missing.path = "/dev/ttyUSB3";
    const port_report report = judged(missing, seen());
    EXPECT_EQ(report.access, port_access::missing);
    EXPECT_EQ(report.advice.front(),
              "/dev/ttyUSB3 is listed by the kernel but its device node is missing; udev may still be creating it.");
}

// The first letter is the file type, c for a character device and - for a regular file, and each
// octal digit then gives three places: 0620 is rw-, -w- and ---. Regular files matter because the
// latency advice shows the mode of the sysfs attribute.
TEST(PortJudgement, ModeText) {
    EXPECT_EQ(linux_ports::mode_text(S_IFCHR | 0660), "crw-rw----");
    EXPECT_EQ(linux_ports::mode_text(S_IFCHR | 0620), "crw--w----");
    EXPECT_EQ(linux_ports::mode_text(S_IFREG | 0755), "-rwxr-xr-x");
}

// ---- holders in a process table of our own making ---------------------------

// Directories per pid with comm, exe, cmdline, status, stat and fd links; a
// lock table; this process's own mountinfo and status; the tty drivers.
class FakeProc {
public:
    // Starts as a table that hides nothing and holds nobody: no hidepid, one namespace level, no
    // locks. A test then adds just what it is about, and without additions no process stands in
    // the way of available.
    FakeProc() : root_(make_temp_dir("tarvo_fake_proc")) {
        make_dirs(root_ + "/self");
        make_dirs(root_ + "/tty");
        set_self("rw", 1);
        // Only the pseudo-terminal driver is listed, so the fake ports, which are
        // pseudo-terminals, count as lacking the low-latency flag. A test that needs the flag
        // overwrites this file.
        fake_ftdi_tree::write_file(root_ + "/tty/drivers",
                                   "pty_slave            /dev/pts      136 0-1048575 pty:slave\n");
        set_locks("");
        port_service_linux_set_proc_root(root_.c_str());
    }
    ~FakeProc() {
        port_service_linux_set_proc_root(nullptr);
        nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    FakeProc(const FakeProc&) = delete;
    FakeProc& operator=(const FakeProc&) = delete;

    // The links in fd are numbered from 3, so the first target is fd/3. The targets need not
    // exist, as the text of a link is what tells the file. No stat file is written: a test that
    // needs a state, a terminal or flags calls set_stat as well.
    void add_process(int pid, const std::string& comm, const std::vector<std::string>& fd_targets, uid_t uid = 0) {
        const std::string dir = root_ + "/" + std::to_string(pid);
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/fd").c_str(), 0755);
        fake_ftdi_tree::write_file(dir + "/comm", comm + "\n");
        fake_ftdi_tree::write_file(dir + "/status", "Name:\t" + comm + "\nUid:\t" + std::to_string(uid) + "\t" +
                                                        std::to_string(uid) + "\t0\t0\n");
        // The kernel ends each argument with a NUL byte, so cmdline for "cat" is "/usr/bin/cat",
        // NUL, "-x", NUL, to be shown as "/usr/bin/cat -x". The NULs are made by std::string(1,
        // '\0') because a "\0" literal would be appended as an empty string, and fwrite takes the
        // size for the same reason.
        const std::string args = "/usr/bin/" + comm + std::string(1, '\0') + "-x" + std::string(1, '\0');
        FILE* f = std::fopen((dir + "/cmdline").c_str(), "wb");
        std::fwrite(args.data(), 1, args.size(), f);
        std::fclose(f);
        symlink(("/usr/bin/" + comm).c_str(), (dir + "/exe").c_str());
        for (size_t i = 0; i < fd_targets.size(); ++i) {
            symlink(fd_targets[i].c_str(), (dir + "/fd/" + std::to_string(i + 3)).c_str());
        }
    }
    // A stat line: the name in parentheses may hold blanks and ')'.
    void set_stat(int pid, const std::string& comm, char state, unsigned long tty, unsigned long flags) {
        // After the name come the state, the parent (1), the group, the session, the terminal, the
        // terminal's foreground group (-1) and the flags. As the name is free text, the fields can
        // be counted reliably only from the last ')'.
        char line[256];
        std::snprintf(line, sizeof line, "%d (%s) %c 1 %d %d %lu -1 %lu 0 0 0 0\n", pid, comm.c_str(), state, pid, pid,
                      tty, flags);
        fake_ftdi_tree::write_file(root_ + "/" + std::to_string(pid) + "/stat", line);
    }
    // Only fd is closed; name, status and stat stay readable, as they are for a foreign process in
    // a real /proc. The directory belongs to the user running the test, whatever uid the status
    // file claims, so it is shut to nobody but not to root.
    void hide_files_of(int pid) { chmod((root_ + "/" + std::to_string(pid) + "/fd").c_str(), 0700); }
    void set_locks(const std::string& text) { fake_ftdi_tree::write_file(root_ + "/locks", text); }
    // The options are written after " - proc proc ", the place in mountinfo where hidepid shows
    // up, on the line whose mount point is the fake root itself; the ext4 line is there to be
    // passed over. NSpid gets one number per namespace level: with two levels it reads 100 and 99,
    // the mark of a process inside a container.
    void set_self(const std::string& mount_options, int namespace_levels) {
        fake_ftdi_tree::write_file(root_ + "/self/mountinfo",
                                   "25 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                                   "21 27 0:20 / " +
                                       root_ + " rw,nosuid - proc proc " + mount_options + "\n");
        std::string nspid = "NSpid:";
        for (int level = 0; level < namespace_levels; ++level) nspid += "\t" + std::to_string(100 - level);
        fake_ftdi_tree::write_file(root_ + "/self/status", "Name:\ttest\n" + nspid + "\n");
    }
    void remove_self() { nftw((root_ + "/self").c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Builds the key by which /proc/locks names a file: major and minor of its file system in hex,
// then the inode in decimal. It is st_dev that counts, not the device number of the terminal,
// since the lock is on the inode. stat follows links, so a link gives the key of its target.
std::string lock_location(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    char text[64];
    std::snprintf(text, sizeof text, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return text;
}

// Packs a device number the way the stat file does: the low 8 bits of the minor, the major from
// bit 8, the rest of the minor from bit 20. Major 136 with minor 5 gives 136 * 256 + 5 = 34821;
// with minor 261 the ninth bit adds 256 << 12 = 1048576, making 1083397.
unsigned long tty_number(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return (minor(st.st_rdev) & 0xFFu) | (major(st.st_rdev) << 8) | ((minor(st.st_rdev) & ~0xFFu) << 12);
}

TEST(PortHolders, FoundByOpenDescriptorLockAndTerminalButNeverThisProcess) {
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    tree.add_port(fake_ftdi_tree::port_config{1, "FT000002"});
    const std::string node = tree.at(0).dev_node;
    const std::string other = tree.at(1).dev_node;

    FakeProc proc;
    // Three of these hold the first port, each in a way of its own: 4242 by a descriptor, 4244 by
    // a lock, 4246 by its terminal. The others must stay out: 4243 has only the second port, 4245
    // merely waits for the lock, 4247 is a zombie and the last is this test itself.
    proc.add_process(4242, "ModemManager", {"/dev/null", node});
    proc.add_process(4243, "minicom", {other});
    proc.add_process(4244, "tarvo-flash", {}, 1000);
    proc.add_process(4245, "waiter", {});
    proc.add_process(4246, "agetty", {});
    // The line becomes "4246 (agetty) S 1 () S 1 4246 ...". Read from the first ')', the fields
    // would be shifted and the terminal missed; read from the last one, they are right.
    proc.set_stat(4246, "agetty) S 1 (", 'S', tty_number(node), 0);  // a name made to confuse
    proc.add_process(4247, "zombie", {node});
    // The fd link to the port stays in place, so the state Z alone is what keeps this process off
    // the list.
    proc.set_stat(4247, "zombie", 'Z', 0, 0);
    proc.add_process(static_cast<int>(getpid()), "self", {node});
    // The arrow marks a process that waits for the lock, not one that has it. A line that cannot
    // be parsed must not end the reading, as the OFD lock after it still counts. Such a lock
    // belongs to an open file and not to a process, so the kernel gives -1 for its pid, which
    // comes out as pid 0.
    proc.set_locks("1: FLOCK  ADVISORY  WRITE 4244 " + lock_location(node) + " 0 EOF\n" +
                   "1: -> FLOCK  ADVISORY  WRITE 4245 " + lock_location(node) + " 0 EOF\n" +
                   "2: POSIX  ADVISORY  WRITE 4243 " + lock_location(other) + " 0 EOF\n" + "garbage line\n" +
                   "3: OFDLCK ADVISORY  WRITE -1 " + lock_location(node) + " 0 EOF\n");

    const process_view view = linux_ports::find_holders(node);
    // The holders are in order of pid, so the unnamed one with pid 0 leads.
    ASSERT_EQ(view.holders.size(), 4u);
    EXPECT_EQ(view.holders[0].pid, 0) << "the OFD lock";
    EXPECT_EQ(view.holders[0].by, holder::how::lock);
    EXPECT_EQ(view.holders[1].pid, 4242);
    EXPECT_EQ(view.holders[1].by, holder::how::open);
    EXPECT_EQ(view.holders[1].name, "ModemManager");
    EXPECT_EQ(view.holders[1].user, "root");
    EXPECT_EQ(view.holders[1].executable, "/usr/bin/ModemManager");
    EXPECT_EQ(view.holders[1].command_line, "/usr/bin/ModemManager -x");
    EXPECT_EQ(view.holders[2].pid, 4244);
    EXPECT_EQ(view.holders[2].by, holder::how::lock);
    EXPECT_EQ(view.holders[3].pid, 4246);
    EXPECT_EQ(view.holders[3].by, holder::how::terminal);
    EXPECT_EQ(view.unreadable, 0);

    // The note speaks of the first holder only, here the unnamed lock, while the advice goes
    // through the others too and so still covers ModemManager.
    const port_report report = report_at(0);
    EXPECT_EQ(report.access, port_access::busy);
    EXPECT_EQ(report.access_note, "locked, holder not named");
    EXPECT_TRUE(contains(joined(report.advice), "ID_MM_DEVICE_IGNORE"));
    EXPECT_EQ(report_at(1).access, port_access::busy);
}

// One look at several ports walks the process table once: each port keeps
// its own holders (a process that holds two is found for both), and a port
// the caller does not ask to judge is placed but not judged.
TEST(PortHolders, OneLookKeepsEachPortsHoldersApartAndJudgesOnlyThePortsAskedFor) {
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    tree.add_port(fake_ftdi_tree::port_config{1, "FT000002"});
    tree.add_port(fake_ftdi_tree::port_config{2, "FT000003"});
    const std::vector<std::string> nodes = {tree.at(0).dev_node, tree.at(1).dev_node, tree.at(2).dev_node};

    FakeProc proc;
    // Expected holders: 4301 and 4302 for the first port; 4302, 4303 and 4304 for the second, by
    // descriptor, terminal and lock; none for the third. 4302 has the two ports in the reverse of
    // their list order, so a walk that stopped at its first match would lose one.
    proc.add_process(4301, "minicom", {nodes[0]});
    proc.add_process(4302, "screen", {"/dev/null", nodes[1], nodes[0]});
    proc.add_process(4303, "agetty", {});
    proc.set_stat(4303, "agetty", 'S', tty_number(nodes[1]), 0);
    proc.add_process(4304, "flock", {});
    proc.set_locks("1: FLOCK  ADVISORY  WRITE 4304 " + lock_location(nodes[1]) + " 0 EOF\n");

    const auto pids = [](const process_view& view) {
        std::vector<int> found;
        for (const holder& h : view.holders) found.push_back(h.pid);
        return found;
    };
    const std::vector<process_view> views = linux_ports::find_holders(nodes);
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(pids(views[0]), (std::vector<int>{4301, 4302}));
    EXPECT_EQ(pids(views[1]), (std::vector<int>{4302, 4303, 4304}));
    EXPECT_EQ(views[1].holders[1].by, holder::how::terminal);
    EXPECT_EQ(views[1].holders[2].by, holder::how::lock);
    EXPECT_TRUE(views[2].holders.empty());
    // The form for one port has to agree with the form for several, so neither can drift away from
    // the other unnoticed.
    for (size_t k = 0; k < nodes.size(); ++k) {
        EXPECT_EQ(pids(linux_ports::find_holders(nodes[k])), pids(views[k])) << "alone as in one look: " << k;
    }

    std::vector<int> asked;
    // The chooser is called for each port in list order, and its path is already known by then, so
    // a caller can choose by name.
    const std::vector<port_report> reports = port_reports([&](int index, const port_report& placed) {
        asked.push_back(index);
        return placed.path == nodes[1];
    });
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].path, nodes[0]);
    // Unknown is neither busy nor available: this port is held by two processes and the third by
    // none, yet both read the same because nobody asked.
    EXPECT_EQ(reports[0].access, port_access::unknown) << "held, but not judged";
    EXPECT_TRUE(reports[0].advice.empty());
    EXPECT_EQ(reports[1].access, port_access::busy);
    EXPECT_EQ(reports[1].holders.size(), 3u);
    EXPECT_EQ(reports[2].path, nodes[2]);
    EXPECT_EQ(reports[2].access, port_access::unknown);
}

// What hides processes: seen from root and from user nobody, for whom
// root's processes and /proc's hidepid are out of reach.
TEST(PortHolders, ProcessesOutOfSightMakeThePortUnverified) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    // Nobody may not write the attribute, and a pseudo-terminal has no low-latency flag. Only a
    // timer that already holds 2 keeps the verdict from being unusable, which would mask what is
    // tested here.
    fake_ftdi_tree::write_file(tree.at(0).latency_path, "2\n");
    // Nobody must be able to open the port, or the verdict would stop at the missing permission.
    ASSERT_EQ(chmod(tree.at(0).slave_path.c_str(), 0666), 0);
    FakeProc proc;
    proc.add_process(100, "kworker/0:1", {});
    proc.set_stat(100, "kworker/0:1", 'I', 0, 0x00208040);  // a kernel thread
    proc.hide_files_of(100);
    proc.add_process(200, "bash", {}, NOBODY);

    const auto look = [] { return report_text(report_at(0)); };
    EXPECT_EQ(look(), "available\n");
    EXPECT_EQ(as_nobody(look), "available\n") << "kernel threads hold no files";

    // Root can still read a directory of mode 0700, so its verdict stays. For nobody the count is
    // 1 and not 2: the kernel thread's fd directory is closed too but does not count.
    proc.add_process(300, "sshd", {}, 0);
    proc.hide_files_of(300);
    EXPECT_EQ(look(), "available\n");
    const std::string text = as_nobody(look);
    EXPECT_EQ(text.substr(0, text.find('\n')), "unverified (1 process not readable)") << text;

    // The closed fd directory of process 300 stays throughout, hence the "1 process not readable"
    // in each of nobody's answers. The second case names gid 65534, nobody's own group, which the
    // mount option exempts from hiding, so only that note is left. A second namespace level limits
    // root just as much, since processes outside the container are shown to no one inside.
    struct Case {
        const char* options;
        int levels;
        const char* root_sees;
        const char* nobody_sees;
    };
    // Root reads the hidden fd directory all the same, and sees through
    // hidepid; the first line is what counts.
    const Case cases[] = {
        {"rw,hidepid=invisible", 1, "available",
         "unverified (/proc hides other users' processes; 1 process not readable)"},
        {"rw,hidepid=2,gid=65534", 1, "available", "unverified (1 process not readable)"},
        {"rw,hidepid=off", 2, "unverified (processes outside this container hidden)",
         "unverified (processes outside this container hidden; 1 process not readable)"},
    };
    for (const Case& c : cases) {
        proc.set_self(c.options, c.levels);
        const std::string seen_by_root = look();
        const std::string seen_by_nobody = as_nobody(look);
        EXPECT_EQ(seen_by_root.substr(0, seen_by_root.find('\n')), c.root_sees) << c.options;
        EXPECT_EQ(seen_by_nobody.substr(0, seen_by_nobody.find('\n')), c.nobody_sees) << c.options;
    }
    // Without /proc/self neither the mount options nor the namespace levels can be learnt. Not
    // knowing is treated like hiding, for root as well.
    proc.remove_self();
    std::string unknown = look();
    EXPECT_EQ(unknown.substr(0, unknown.find('\n')), "unverified (cannot tell whether /proc hides processes)");
}

// ---- real processes holding a real port --------------------------------------

// A child process that holds the port's pseudo-terminal as `uid` (0: root)
// and then runs "sleep 30" under the given arguments; ended when this goes.
class HoldingProcess {
public:
    // The three ways differ in who can see them: a mere descriptor shows only in the process's own
    // fd directory, while a lock also shows in the system's lock table and a controlling terminal
    // in the stat file, both readable by other users.
    enum class hold { open, flock, terminal };

    HoldingProcess(const std::string& slave, hold how, uid_t uid, const std::string& argv0 = "sleep") {
        int ready[2];
        // The pipe tells the parent that the port is held. O_CLOEXEC keeps its ends out of sleep,
        // while the port's descriptor is opened without that flag because it has to outlive the
        // exec.
        if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            close(ready[0]);
            // The user changes before the port is opened, so for a uid other than 0 the port's
            // mode must allow that user in. Uid 0 means no change at all: the child keeps the user
            // of the test.
            if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(10);
            if (how == hold::terminal && setsid() < 0) _exit(11);
            // Kept across exec; a session leader without a terminal gets this one.
            const int fd = open(slave.c_str(), how == hold::terminal ? O_RDWR : O_RDWR | O_NOCTTY);
            if (fd < 0) _exit(12);
            if (how == hold::flock && flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(13);
            if (write(ready[1], "x", 1) != 1) _exit(14);
            // The kernel takes the process name from the file, so it stays "sleep", while argv0
            // sets the beginning of the command line. That lets a test put any text there.
            execl("/bin/sleep", argv0.c_str(), "30", static_cast<char*>(nullptr));
            _exit(15);
        }
        // The parent must close its own write end before it reads. If the child exits early, the
        // read then ends with 0 bytes; with this end still open it would wait for ever.
        close(ready[1]);
        char byte = 0;
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        // Wait for the exec, so that the name is sleep's.
        const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The byte is sent before the exec, when the child still bears the name of the test
        // programme. The wait is bounded at 5 seconds, after which the test goes on with whatever
        // name there is.
        while (started && fake_ftdi_tree::read_file(comm) != "sleep\n" && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!started) throw std::runtime_error("the holder did not start");
    }
    ~HoldingProcess() { end(); }
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;

    // Waiting for the killed child makes sure that its descriptors are closed and its entry is
    // gone before the next look. Setting pid_ to -1 lets a test call this early and the destructor
    // call it again, without signalling a pid that may have been reused.
    void end() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Whether this machine lets root see every process (no container, no hidepid
// against root): only then can the real process table give "available".
bool real_table_shows_everything() {
    // The path is only something to ask for; the answer lies in the fields on what was hidden, and
    // the holders found are ignored.
    const process_view view = linux_ports::find_holders("/dev/null");
    return !view.outside_namespace && !view.hidden_by_mount && !view.self_unknown && view.unreadable == 0;
}

TEST(RealHolders, ARealProcessHoldingThePortIsNamed) {
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    // The process opens the pseudo-terminal by its own path, while the report is about the port's
    // node in the fake tree, so the two have to be matched as one device. As uid 0 means no change
    // of user, the test also runs without root, and the advice is a plain kill.
    HoldingProcess holder(tree.at(0).slave_path, HoldingProcess::hold::open, 0);
    const std::string pid = std::to_string(holder.pid());

    const port_report report = report_at(0);
    EXPECT_EQ(report.access, port_access::busy);
    EXPECT_EQ(report.access_note, "sleep, pid " + pid);
    ASSERT_EQ(report.advice.size(), 2u);
    // The user's name is left out of the comparison because it depends on who runs the test.
    EXPECT_TRUE(contains(report.advice[0], "is in use by sleep (pid " + pid + ", user ")) << report.advice[0];
    EXPECT_TRUE(contains(report.advice[0], "started as: sleep 30")) << report.advice[0];
    EXPECT_EQ(report.advice[1], "  Close that programme, or end it with: kill " + pid);

    holder.end();
    // Being busy needs only the one holder to be seen, but being available needs a view of every
    // process. The skip therefore comes after the checks that hold on any machine.
    if (!real_table_shows_everything()) GTEST_SKIP() << "this machine hides processes even from root";
    EXPECT_EQ(report_at(0).access, port_access::available) << "once it has gone";
}

// The issue a technician met: root's programme holds the port, the
// technician may open it. Open only, it cannot be seen: never "available".
// Locked or as its terminal, it is named.
TEST(RealHolders, ARootProgrammeSeenByAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    const std::string slave = tree.at(0).slave_path;
    ASSERT_EQ(chmod(slave.c_str(), 0666), 0);
    fake_ftdi_tree::write_file(tree.at(0).latency_path, "2\n");  // as the package's rule leaves it
    const auto look = [] { return report_text(report_at(0)); };

    {
        HoldingProcess holder(slave, HoldingProcess::hold::open, 0);
        const std::string text = as_nobody(look);
        // How many processes are unreadable varies with the machine, so only the beginning of the
        // note is fixed.
        EXPECT_EQ(text.rfind("unverified (", 0), 0u) << text;
        EXPECT_TRUE(contains(text, "processes not readable)\n")) << text;
        EXPECT_TRUE(contains(text, "this user may not see the open files of ")) << text;
        EXPECT_EQ(look().rfind("busy (sleep, pid " + std::to_string(holder.pid()) + ")", 0), 0u) << "root sees it";
    }
    // Both ways are visible in tables that any user may read. The link to the executable is not
    // among them, so the text goes from the user straight to the command line, and ending root's
    // process takes sudo.
    for (HoldingProcess::hold how : {HoldingProcess::hold::flock, HoldingProcess::hold::terminal}) {
        HoldingProcess holder(slave, how, 0);
        const std::string pid = std::to_string(holder.pid());
        const std::string text = as_nobody(look);
        EXPECT_EQ(text.substr(0, text.find('\n')), "busy (sleep, pid " + pid + ")") << text;
        EXPECT_TRUE(contains(text, " is in use by sleep (pid " + pid + ", user root, started as: sleep 30).\n"))
            << text;
        EXPECT_TRUE(contains(text, "end it with: sudo kill " + pid)) << text;
    }
}

// A holder of the viewer's own user is seen through its open files; its
// command line comes out printable and cut.
TEST(RealHolders, AHolderWithControlCharactersInItsCommandLine) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    const std::string slave = tree.at(0).slave_path;
    ASSERT_EQ(chmod(slave.c_str(), 0666), 0);
    // The holder runs as nobody and is looked at by nobody, so its descriptors are readable and a
    // plain kill is advised. It opens the port as nobody too, which is why the mode was widened
    // first.
    HoldingProcess holder(slave, HoldingProcess::hold::open, NOBODY,
                          "sl\x1b[2J\x1b[31meep\r\nforged line\t" + std::string(70, 'z'));
    const std::string pid = std::to_string(holder.pid());
    const std::string text = as_nobody([] { return report_text(report_at(0)); });
    EXPECT_EQ(text.substr(0, text.find('\n')), "busy (sleep, pid " + pid + ")") << text;
    // Again 60 characters in all: 28 for the cleaned beginning, 29 of the 70 letters and 3 for the
    // dots. The argument 30 that follows falls behind the cut.
    EXPECT_TRUE(contains(text, "started as: sl?[2J?[31meep??forged line?" + std::string(29, 'z') + "...).\n")) << text;
    EXPECT_TRUE(contains(text, "end it with: kill " + pid)) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// ---- the latency timer of a real port ----------------------------------------

TEST(PortLatency, ATimerNobodyMaySetOnAPortWithoutTheFlagIsUnusable) {
    // The first port has a latency attribute at 16 ms, the second none at all, so the two differ
    // only in number and in what could be set.
    fake_ftdi_tree tree;
    fake_ftdi_tree::port_config config;
    tree.add_port(config);
    config.number = 1;
    config.latency_attribute = false;
    tree.add_port(config);
    const std::string attribute = tree.at(0).latency_path;

    // Root may write the attribute; nobody may not, and a pseudo-terminal
    // has no low-latency flag.
    EXPECT_EQ(report_at(0).access == port_access::unusable, false);
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(tree.at(0).slave_path.c_str(), 0666), 0);
        std::string text = as_nobody([] { return report_text(report_at(0)); });
        EXPECT_EQ(text.substr(0, text.find('\n')), "unusable (latency timer cannot be set)");
        EXPECT_TRUE(contains(text, "the latency timer of " + tree.at(0).dev_node + " cannot be set: " + attribute +
                                       " (-rw-r--r--, 16 ms) may not be written by this user, and the port has "
                                       "no low-latency flag.\n"))
            << text;

        fake_ftdi_tree::write_file(attribute, "2\n");  // what the udev rule does
        text = as_nobody([] { return report_text(report_at(0)); });
        // With the value in place nobody needs no right to write it. The comparison is with the
        // first 8 letters, the length of "unusable", as any other verdict will do.
        EXPECT_NE(text.substr(0, 8), "unusable") << text;
    }
    // No attribute at all: even root cannot set it on a pseudo-terminal...
    EXPECT_EQ(report_at(1).access, port_access::unusable);
    EXPECT_TRUE(contains(joined(report_at(1).advice), "neither a latency_timer attribute nor the low-latency"));
    // ...which a tty of ftdi_sio's driver (usbserial) would have.
    FakeProc proc;
    struct stat st {};
    ASSERT_EQ(stat(tree.at(1).dev_node.c_str(), &st), 0);
    // Gives the pseudo-terminal's major number to the usbserial driver, so that the port passes
    // for one of its ttys. The range of minors has to contain the pseudo-terminal's own number,
    // which holds up to 511.
    fake_ftdi_tree::write_file(proc.root() + "/tty/drivers", "usbserial            /dev/ttyUSB   " +
                                                                 std::to_string(major(st.st_rdev)) + " 0-511 serial\n");
    EXPECT_EQ(report_at(1).access, port_access::available);
}

// ---- ports of other drivers --------------------------------------------------

TEST(ForeignPorts, ListsTheSerialPortsOfOtherDriversWithTheirDriver) {
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});  // ttyUSB0, ftdi_sio: not listed
    // The ports are added out of order, and the numbers 10, 2 and 3 show that sorting goes by
    // number: sorted as text, ttyUSB10 would come before ttyUSB2.
    tree.add_foreign_port("ttyUSB10", "ch341-uart", 0x1a86, 0x7523);
    tree.add_foreign_port("ttyUSB2", "cp210x", 0x10c4, 0xea60);
    tree.add_foreign_port("ttyACM0", "cdc_acm", 0x2341, 0x0043);
    tree.add_foreign_port("ttyUSB3", "", 0x0403, 0x6099);                    // an id ftdi_sio does not know: unbound
    fake_ftdi_tree::write_file(tree.root() + "/sys/class/tty/console", "");  // not a port of this kind

    const std::vector<foreign_port> ports = foreign_serial_ports();
    std::string text;
    // The fake root changes with each run, so it is cut off the front and the text begins with
    // /dev. This relies on the path being the first thing in the sentence.
    for (const foreign_port& port : ports) text += foreign_port_text(port).substr(tree.root().size()) + "\n";
    EXPECT_EQ(text,
              "/dev/ttyACM0 (USB 2341:0043) is driven by cdc_acm, not by ftdi_sio: it is no FTDI adapter.\n"
              "/dev/ttyUSB2 (USB 10c4:ea60) is driven by cp210x, not by ftdi_sio: it is no FTDI adapter.\n"
              "/dev/ttyUSB3 (USB 0403:6099) has no driver bound, not by ftdi_sio: it is no FTDI adapter.\n"
              "/dev/ttyUSB10 (USB 1a86:7523) is driven by ch341-uart, not by ftdi_sio: it is no FTDI adapter.\n");
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].driver, "cdc_acm");
    EXPECT_EQ(ports[3].usb_vendor, 0x1a86);
    EXPECT_EQ(ports[3].usb_product, 0x7523);
}

TEST(ForeignPorts, NoneWhereThereIsNoTtyClass) {
    // With the whole class directory gone the list is empty, and the missing directory is not
    // treated as a failure.
    fake_ftdi_tree tree;
    nftw((tree.root() + "/sys/class").c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    EXPECT_TRUE(foreign_serial_ports().empty());
}

// ---- whole reports over a fake sysfs tree ------------------------------------

TEST(PortReport, NamesTheNodeAndChipAndFindsPortsByNameOrByLink) {
    fake_ftdi_tree tree;
    fake_ftdi_tree::port_config first;
    // The numbers 3 and 7 make clear that an index is a place in the list and not the number in
    // the name: ttyUSB3 is 0 and ttyUSB7 is 1.
    first.number = 3;
    first.bcd_device = 0x0700;  // FT2232H
    tree.add_port(first);
    fake_ftdi_tree::port_config second;
    second.number = 7;
    tree.add_port(second);

    const port_report report = report_at(1);
    EXPECT_EQ(report.path, tree.root() + "/dev/ttyUSB7");
    EXPECT_EQ(report.chip, "FT232R");
    EXPECT_EQ(report_at(0).chip, "FT2232H");
    EXPECT_EQ(port_reports([](int, const port_report&) { return true; }).size(), 2u) << "nothing beyond the list";

    EXPECT_EQ(index_named((tree.root() + "/dev/ttyUSB3").c_str()), 0);
    EXPECT_EQ(index_named((tree.root() + "/dev/ttyUSB7").c_str()), 1);
    // A link elsewhere to the same device, as /dev/serial/by-id/... is.
    const std::string by_id = tree.root() + "/dev/usb-FTDI_Cable_FT000001-if00-port0";
    // The link leads to the pseudo-terminal and not to the port's node in the tree, so comparing
    // or resolving names as text is not enough: both have to be recognised as the same device.
    ASSERT_EQ(symlink(tree.at(1).slave_path.c_str(), by_id.c_str()), 0);
    EXPECT_EQ(index_named(by_id.c_str()), 1);
    // Everything that names no port gives -1: a path that does not exist, a real device that is no
    // port, an empty path and a null pointer.
    EXPECT_EQ(index_named((tree.root() + "/dev/ttyUSB9").c_str()), -1);
    EXPECT_EQ(index_named("/dev/null"), -1);
    EXPECT_EQ(index_named(""), -1);
    EXPECT_EQ(index_named(nullptr), -1);
    std::remove(by_id.c_str());
}

TEST(PortReport, AMissingDeviceNode) {
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    // Only the node goes; the sysfs entries stay, so the port is still listed and its report can
    // say what is missing.
    ASSERT_EQ(std::remove(tree.at(0).dev_node.c_str()), 0);
    const port_report report = report_at(0);
    EXPECT_EQ(report.access, port_access::missing);
    EXPECT_EQ(report.access_note, "no device node");
}

// A user without the right to the port, in a child that has given up root
// so that the refusal is real; the names come from the system's files, and
// the advice from whether the package's rule is there.
TEST(PortReport, AUserWithoutTheRightToThePortIsToldWhatToDo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    fake_ftdi_tree tree;
    tree.add_port(fake_ftdi_tree::port_config{});
    const std::string slave = tree.at(0).slave_path;
    // Gid 20 is dialout in FakeSystem's group file, so the name in the advice does not depend on
    // the machine's own groups. Nobody is neither the owner nor in that group, and mode 0660
    // leaves nothing to others.
    ASSERT_EQ(chown(slave.c_str(), 0, 20), 0);
    ASSERT_EQ(chmod(slave.c_str(), 0660), 0);
    FakeSystem system;
    const auto look = [] { return report_text(report_at(0)); };

    std::string text = as_nobody(look);
    EXPECT_EQ(text.rfind("no-permission (group dialout)\nno permission to open " + tree.at(0).dev_node +
                             " (owner root, group dialout, crw-rw----).\n"
                             "  Add user nobody to group dialout and log in again: sudo usermod -aG dialout nobody\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(contains(text, "udev rule in /etc/udev/rules.d/60-tarvo-flash.rules:\n")) << text;
    EXPECT_TRUE(contains(text, "TAG+=\"uaccess\"")) << text;

    // The same look after the rule appears: the text now names the installed file, and any mention
    // of /etc/udev would mean that the user is still being told to write a rule.
    system.install_rule("/usr/lib/udev/rules.d");
    text = as_nobody(look);
    EXPECT_TRUE(contains(text, "  The udev rule /usr/lib/udev/rules.d/60-tarvo-flash.rules gives the adapters"))
        << text;
    EXPECT_FALSE(contains(text, "/etc/udev")) << text;
}

}  // namespace
