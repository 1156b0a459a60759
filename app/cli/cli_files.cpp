// tarvo-cli-files: the parts of the packaged texts that are made from the
// table of options — the manual page's OPTIONS section and the option lists
// of the bash, zsh and fish completions. Each such part stands between a
// BEGIN OPTIONS and an END OPTIONS line of its file; the rest of the file is
// written by hand.
//
//   tarvo-cli-files KIND FILE OUT   FILE with its part made again, into OUT
//
// KIND is man, bash, zsh or fish. The build's target cli_files writes the
// files of the tree again (OUT = FILE); the test packaging.cli_files holds
// the files of the tree to the table and shows the difference.
#include <cstdio>
#include <fstream>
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

// ---- the manual page ------------------------------------------------------------

std::string roff_name(const OptionRow& row) { return replaced(option_text(row.name), "-", "\\-"); }

std::string manual_options() {
    std::string out;
    for (const OptionGroupTitle& group : option_groups()) {
        out += ".SS " + std::string(group.manual_title) + "\n";
        if (!group.manual_intro.empty()) out += std::string(group.manual_intro) + "\n";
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
            out += std::string(row.manual) + "\n";
        }
        if (!group.manual_outro.empty()) out += std::string(group.manual_outro) + "\n";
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
    for (const OptionRow& row : option_rows()) {
        if (!listed(row)) continue;
        const std::string word = option_text(row.name) + (row.value == OptionValue::required ? "=" : "");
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
        argument += "[" + zsh_quoted(row.brief) + "]";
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
        std::string brief(row.brief);
        if (!brief.empty() && brief[0] >= 'a' && brief[0] <= 'z') brief[0] = static_cast<char>(brief[0] - 'a' + 'A');
        out += " -d '" + fish_quoted(brief) + "'\n";
    }
    return out;
}

// ---- the files ------------------------------------------------------------------

// FILE's text with the lines between its "BEGIN OPTIONS: ..." line and the
// line that ends in "END OPTIONS" made again; "" when it has no such lines.
std::string remade(const std::string& text, const std::string& part) {
    const size_t begin = text.find("BEGIN OPTIONS:");
    const size_t end = text.find("END OPTIONS\n", begin == std::string::npos ? 0 : begin);
    if (begin == std::string::npos || end == std::string::npos) return "";
    const size_t after_begin = text.find('\n', begin);
    const size_t end_line = text.rfind('\n', end);
    if (after_begin == std::string::npos || end_line == std::string::npos || end_line < after_begin) return "";
    return text.substr(0, after_begin + 1) + part + text.substr(end_line + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: tarvo-cli-files man|bash|zsh|fish FILE OUT\n", stderr);
        return 2;
    }
    const std::string kind = argv[1];
    std::string part;
    if (kind == "man") {
        part = manual_options();
    } else if (kind == "bash") {
        part = bash_options();
    } else if (kind == "zsh") {
        part = zsh_options();
    } else if (kind == "fish") {
        part = fish_options();
    } else {
        std::fprintf(stderr, "tarvo-cli-files: unknown kind '%s'\n", kind.c_str());
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in.is_open()) {
        std::fprintf(stderr, "tarvo-cli-files: cannot read %s\n", argv[2]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string out_text = remade(text.str(), part);
    if (out_text.empty()) {
        std::fprintf(stderr, "tarvo-cli-files: %s has no BEGIN OPTIONS and END OPTIONS lines\n", argv[2]);
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << out_text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "tarvo-cli-files: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
