// tarvo-cli-files: the parts of the packaged texts that are made from the
// table of options (app/cli/option_table.h) — the manual page's OPTIONS
// section and the option lists of the bash, zsh and fish completions. Each
// such part stands between a BEGIN OPTIONS and an END OPTIONS line of its
// file; the rest of the file is written by hand.
//
//   tarvo-cli-files KIND FILE OUT   FILE with its part made again, into OUT
//
// KIND is man, bash, zsh or fish. The build's target cli_files writes the
// files of the tree again (OUT = FILE); the test packaging.cli_files holds
// the files of the tree to the table and shows the difference.
//
// The manual's OPTIONS section takes its order, its headings and each
// entry's head line from the table; the prose under a heading and under an
// entry is the manual's own, kept from FILE as written by hand. An option
// the manual has no paragraph for yet is described by its --help text, and
// the paragraph of an option the table no longer has goes away.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "app/cli/option_table.h"

namespace {

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    for (size_t at = 0;;) {
        const size_t next = text.find(from, at);
        out += text.substr(at, next - at);
        if (next == std::string_view::npos) return out;
        out += to;
        at = next + from.size();
    }
}

bool listed(const OptionRow& row) { return row.group != OptionGroup::hidden; }

// The completions' description of a row: its brief, or its help text when
// that says it in one line.
std::string_view brief(const OptionRow& row) { return row.brief.empty() ? row.help : row.brief; }

// ---- the manual page ------------------------------------------------------------

std::string roff_name(const OptionRow& row) { return replaced(option_text(row.name), "-", "\\-"); }

// The hand-written prose of an OPTIONS section: under each heading (before
// its first entry, and after its last from a ".PP" on) and under each
// entry's head line.
struct ManualProse {
    std::map<std::string, std::string> intro, outro;  // by heading
    std::map<std::string, std::string> entry;         // by option name, without "--"
};

// The option an entry's head line names: ".BI \-\-serial= SN" is "serial".
std::string head_option(const std::string& head) {
    const size_t blank = head.find(' ');
    if (blank == std::string::npos) return "";
    std::string word = replaced(head.substr(blank + 1), "\\-", "-");
    word = word.substr(0, word.find_first_of(" ="));
    return word.rfind("--", 0) == 0 ? word.substr(2) : "";
}

ManualProse manual_prose(const std::string& section) {
    ManualProse prose;
    std::string heading, option;
    std::string* into = nullptr;
    std::istringstream lines(section);
    std::string line;
    bool head_next = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SS ", 0) == 0) {
            heading = line.substr(4);
            into = &prose.intro[heading];
        } else if (line == ".TP") {
            head_next = true;
            into = nullptr;
        } else if (head_next) {
            head_next = false;
            into = &prose.entry[head_option(line)];
        } else if (line == ".PP" && into != &prose.intro[heading]) {
            into = &prose.outro[heading];
            *into += line + "\n";
        } else if (into != nullptr) {
            *into += line + "\n";
        }
    }
    return prose;
}

// A --help text as a paragraph of roff: its lines joined, and nothing in it
// read as a request or an escape.
std::string help_paragraph(std::string_view help) {
    std::string text = replaced(replaced(replaced(help, "\\", "\\e"), "-", "\\-"), "\n", " ");
    if (!text.empty()) text[0] = static_cast<char>(text[0] >= 'a' && text[0] <= 'z' ? text[0] - 'a' + 'A' : text[0]);
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) text.insert(0, "\\&");
    return text + ".\n";
}

std::string manual_options(const std::string& section) {
    const ManualProse prose = manual_prose(section);
    const auto kept = [](const std::map<std::string, std::string>& from, const std::string& key) {
        const auto found = from.find(key);
        return found == from.end() ? std::string() : found->second;
    };
    std::string out;
    for (const OptionGroupTitle& group : option_groups()) {
        const std::string title(group.manual_title);
        out += ".SS " + title + "\n" + kept(prose.intro, title);
        for (const OptionRow& row : option_rows()) {
            if (row.group != group.group) continue;
            out += ".TP\n";
            switch (row.value) {
                case OptionValue::none: out += ".B " + roff_name(row) + "\n"; break;
                case OptionValue::required:
                    out += ".BI " + roff_name(row) + "= " + std::string(row.value_name) + "\n";
                    break;
                case OptionValue::optional:
                    out += ".BR " + roff_name(row) + " [ =\\fI" + std::string(row.value_name) + "\\fP ]\n";
                    break;
            }
            const std::string paragraph = kept(prose.entry, std::string(row.name));
            out += paragraph.empty() ? help_paragraph(option_help(row)) : paragraph;
        }
        out += kept(prose.outro, title);
    }
    return out;
}

// ---- the completions ------------------------------------------------------------

// The names of the listed rows that complete `what`, blank-separated.
std::string names_completing(OptionCompletes what, std::string_view separator) {
    std::string out;
    for (const OptionRow& row : option_rows()) {
        if (!listed(row) || row.completes != what) continue;
        if (!out.empty()) out += separator;
        out += option_text(row.name);
    }
    return out;
}

std::string bash_options() {
    std::string out = "    local options=\"";
    size_t line = 0;  // where the current line begins
    bool first = true;
    for (const std::string& word : option_completions()) {
        if (!first && out.size() - line + 1 + word.size() > 100) {
            out += "\n                   ";
            line = out.size() - 19;
        } else if (!first) {
            out += ' ';
        }
        out += word;
        first = false;
    }
    out += "\"\n";
    out += "    local file_options=\"" + names_completing(OptionCompletes::files, " ") + "\"\n";
    out += "    local port_options=\"" + names_completing(OptionCompletes::ports, " ") + "\"\n";
    out += "    local -A choices=(";
    first = true;
    for (const OptionRow& row : option_rows()) {
        if (!listed(row) || row.completes != OptionCompletes::choices) continue;
        out += (first ? "" : " ") + std::string("[") + option_text(row.name) + "]=\"" + std::string(row.choices) + "\"";
        first = false;
    }
    out += ")\n";
    return out;
}

std::string zsh_quoted(std::string_view text) { return replaced(text, "'", "'\\''"); }

std::string zsh_options() {
    std::string out = "_arguments -s -S \\\n";
    for (const OptionRow& row : option_rows()) {
        if (!listed(row)) continue;
        std::string argument;
        if (row.group == OptionGroup::information) argument += "(- :)";
        if (row.repeat == OptionRepeat::adds) argument += "*";
        argument += option_text(row.name);
        if (row.value == OptionValue::required) argument += "=";
        if (row.value == OptionValue::optional) argument += "=-";
        argument += "[" + zsh_quoted(brief(row)) + "]";
        if (row.value != OptionValue::none) {
            argument += row.value == OptionValue::optional ? "::" : ":";
            argument += zsh_quoted(row.value_name) + ":";
            switch (row.completes) {
                case OptionCompletes::nothing: argument += " "; break;
                case OptionCompletes::files: argument += "_files"; break;
                case OptionCompletes::ports: argument += "_tarvo_flash_ports"; break;
                case OptionCompletes::choices: argument += "(" + std::string(row.choices) + ")"; break;
            }
        }
        out += "  '" + argument + "' \\\n";
    }
    out += "  ':unit address: '\n";
    return out;
}

std::string fish_quoted(std::string_view text) { return replaced(replaced(text, "\\", "\\\\"), "'", "\\'"); }

std::string fish_options() {
    std::string out = "complete -c tarvo-flash -f\n";
    for (const OptionRow& row : option_rows()) {
        if (!listed(row)) continue;
        out += "complete -c tarvo-flash -l " + std::string(row.name);
        // An optional value goes after "=" only: fish offers the option bare.
        if (row.value == OptionValue::required) {
            switch (row.completes) {
                case OptionCompletes::nothing: out += " -x"; break;
                case OptionCompletes::files: out += " -r -F"; break;
                case OptionCompletes::ports: out += " -x -a '(__tarvo_flash_ports)'"; break;
                case OptionCompletes::choices: out += " -x -a '" + fish_quoted(row.choices) + "'"; break;
            }
        }
        std::string description(brief(row));
        if (!description.empty() && description[0] >= 'a' && description[0] <= 'z')
            description[0] = static_cast<char>(description[0] - 'a' + 'A');
        out += " -d '" + fish_quoted(description) + "'\n";
    }
    return out;
}

// ---- the files ------------------------------------------------------------------

// Where the part of FILE's text made from the table stands: the lines
// between its "BEGIN OPTIONS: ..." line and the line that ends in
// "END OPTIONS".
struct MadePart {
    size_t begin = 0, end = 0;  // [begin, end) of the text; begin == end == 0 when it has none
};
MadePart made_part(const std::string& text) {
    const size_t begin = text.find("BEGIN OPTIONS:");
    const size_t end = text.find("END OPTIONS\n", begin == std::string::npos ? 0 : begin);
    if (begin == std::string::npos || end == std::string::npos) return {};
    const size_t after_begin = text.find('\n', begin);
    const size_t end_line = text.rfind('\n', end);
    if (after_begin == std::string::npos || end_line == std::string::npos || end_line < after_begin) return {};
    return {after_begin + 1, end_line + 1};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: tarvo-cli-files man|bash|zsh|fish FILE OUT\n", stderr);
        return 2;
    }
    const std::string kind = argv[1];
    if (kind != "man" && kind != "bash" && kind != "zsh" && kind != "fish") {
        std::fprintf(stderr, "tarvo-cli-files: unknown kind '%s'\n", kind.c_str());
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in.is_open()) {
        std::fprintf(stderr, "tarvo-cli-files: cannot read %s\n", argv[2]);
        return 1;
    }
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    const MadePart at = made_part(text);
    if (at.end == 0) {
        std::fprintf(stderr, "tarvo-cli-files: %s has no BEGIN OPTIONS and END OPTIONS lines\n", argv[2]);
        return 1;
    }
    std::string part;
    if (kind == "man") {
        part = manual_options(text.substr(at.begin, at.end - at.begin));
    } else if (kind == "bash") {
        part = bash_options();
    } else if (kind == "zsh") {
        part = zsh_options();
    } else {
        part = fish_options();
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << text.substr(0, at.begin) << part << text.substr(at.end);
    out.close();
    if (!out) {
        std::fprintf(stderr, "tarvo-cli-files: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
