// The user and group databases and the udev rule directories, read as files.
#include "platform/system_files_linux.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex g_root_mutex;
std::string g_root;

std::string under_root(const char* path) {
    std::lock_guard<std::mutex> lock(g_root_mutex);
    return g_root + path;
}

// The colon-separated fields of one line of /etc/passwd or /etc/group.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return fields;
}

bool number_field(const std::string& text, unsigned long& value) {
    if (text.empty() || text.size() > 10) return false;
    const char* end = text.data() + text.size();
    unsigned long v = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, v);
    if (error != std::errc() || stop != end) return false;
    value = v;
    return true;
}

// Calls `take` with the fields of each line of a database until it returns
// true. Lines of any length; a line beginning with '+' or '-' (the old NIS
// markers) names nobody.
template <typename Take>
void each_entry(const char* database, Take take) {
    FILE* f = std::fopen(under_root(database).c_str(), "re");
    if (f == nullptr) return;
    std::string line;
    bool done = false;
    for (int c; !done && (c = std::fgetc(f)) != EOF;) {
        if (c != '\n') {
            if (line.size() < 65536) line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line[0] != '+' && line[0] != '-' && line[0] != '#') done = take(fields_of(line));
        line.clear();
    }
    if (!done && !line.empty() && line[0] != '+' && line[0] != '-' && line[0] != '#') take(fields_of(line));
    std::fclose(f);
}

// The passwd entry of `uid`: its name and primary group; false when none.
bool passwd_entry(uid_t uid, std::string& name, unsigned long& gid) {
    bool found = false;
    each_entry("/etc/passwd", [&](const std::vector<std::string>& f) {
        unsigned long id = 0;
        if (f.size() < 4 || f[0].empty() || !number_field(f[2], id) || id != uid) return false;
        name = f[0];
        if (!number_field(f[3], gid)) gid = static_cast<unsigned long>(-1);
        found = true;
        return true;
    });
    return found;
}

}  // namespace

void linux_system_files_set_root(const char* root) {
    std::lock_guard<std::mutex> lock(g_root_mutex);
    g_root = root != nullptr ? root : "";
}

namespace linux_system {

std::string user_name(uid_t uid) {
    std::string name;
    unsigned long gid = 0;
    return passwd_entry(uid, name, gid) ? name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
    std::string name = std::to_string(gid);
    each_entry("/etc/group", [&](const std::vector<std::string>& f) {
        unsigned long id = 0;
        if (f.size() < 3 || f[0].empty() || !number_field(f[2], id) || id != gid) return false;
        name = f[0];
        return true;
    });
    return name;
}

bool user_in_group(uid_t uid, gid_t gid) {
    std::string user;
    unsigned long primary = 0;
    if (!passwd_entry(uid, user, primary)) return false;
    if (primary == gid) return true;
    bool member = false;
    each_entry("/etc/group", [&](const std::vector<std::string>& f) {
        unsigned long id = 0;
        if (f.size() < 4 || !number_field(f[2], id) || id != gid) return false;
        const std::string& members = f[3];
        for (size_t start = 0; start <= members.size();) {
            const size_t comma = members.find(',', start);
            const size_t end = comma == std::string::npos ? members.size() : comma;
            if (members.compare(start, end - start, user) == 0 && end - start == user.size()) member = true;
            start = end + 1;
        }
        return true;
    });
    return member;
}

std::string installed_udev_rule() {
    // A file of the same name in /etc takes the place of the package's; a
    // link from there to /dev/null switches the rule off.
    const std::string etc = under_root(UDEV_RULE_ETC);
    char target[16];
    const ssize_t n = readlink(etc.c_str(), target, sizeof target);
    if (n == 9 && std::string(target, 9) == "/dev/null") return "";
    if (access(etc.c_str(), F_OK) == 0) return UDEV_RULE_ETC;
    for (const char* dir : {"/usr/lib/udev/rules.d/", "/lib/udev/rules.d/"}) {
        const std::string path = std::string(dir) + UDEV_RULE_NAME;
        if (access(under_root(path.c_str()).c_str(), F_OK) == 0) return path;
    }
    return "";
}

}  // namespace linux_system
