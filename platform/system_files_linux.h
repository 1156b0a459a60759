// The system's own files that the Linux backend reads to name things in its
// advice: the user and group databases (/etc/passwd, /etc/group) and the
// directories that hold udev rules.
//
// Names are read from the files themselves, never through the C library's
// name service (getpwuid, getgrgid): the programme is also linked
// statically, and a static programme cannot load the name-service modules.
// A user or group that only a directory service knows (LDAP, SSSD) is
// therefore shown by its number.
#pragma once

#include <sys/types.h>

#include <string>

// Where the files are looked for: "" (the real system) by default; tests
// point it at a temp dir that holds etc/, usr/lib/udev/, ... A null
// argument restores the default.
void linux_system_files_set_root(const char* root);

namespace linux_system {

// The name of a user or group, or its number when the database has none.
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

// Whether the databases make user `uid` a member of group `gid`: as its
// primary group (/etc/passwd) or as a listed member (/etc/group).
bool user_in_group(uid_t uid, gid_t gid);

// The file name of the package's udev rule for the adapters.
constexpr const char UDEV_RULE_NAME[] = "60-tarvo-flash.rules";
// Where an administrator's own copy of it belongs.
constexpr const char UDEV_RULE_ETC[] = "/etc/udev/rules.d/60-tarvo-flash.rules";

// The rule in force under the package's file name: an administrator's file
// in /etc/udev/rules.d (which takes the place of the package's), else the
// package's own in /usr/lib/udev/rules.d or /lib/udev/rules.d; "" when there
// is none or /etc masks it with a link to /dev/null. The path is the
// system's, without the test root.
std::string installed_udev_rule();

}  // namespace linux_system
