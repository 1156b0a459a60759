// The table of options: one row an option, the one place an option is
// defined. The parser, the command line of a gang's child run, the job file,
// --help, and the generated parts of the manual page and of the bash, zsh
// and fish completions (packaging/cli_files.cpp) are all made from its rows;
// the manual's prose about an option is the manual's own.
//
// Adding an option is a row here (options.cpp) and its use where the run
// reads the RunOptions field the row binds.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/options.h"

// An optional value is only ever given with '=' ("--trace=4"): "--trace 4"
// is --trace and the unit address 4.
enum class OptionValue { none, required, optional };

// Where --help and the manual page list an option; hidden ones are for the
// programme's own use.
enum class OptionGroup { adapter, flashing, diagnostics, information, hidden };

// How often an option may be given. A flag given again is the same flag.
enum class OptionRepeat {
    once,         // a second one is refused
    adds,         // each adds one more (a tag; an adapter of several at once)
    one_per_run,  // each adds an adapter, but a run takes one of these alone
};

// What a completion offers for the option's value.
enum class OptionCompletes { nothing, files, ports, choices };

// How a job file gives the option's value.
enum class JobValue {
    none,          // not in job files
    path,          // a text that is not empty, a file name taken from the job file's folder
    text,          // a text that is not empty
    whole_number,  // a JSON integer
    seconds,       // a number, or a text as the option takes it
    tags,          // an object of texts, each a tag KEY=VALUE
};

// The parser's state while rows bind their values (options.cpp).
struct OptionParse;
struct OptionRow;

using Arguments = std::vector<std::string>;

// How a row's value goes into a RunOptions and back into arguments.
struct OptionBinding {
    // Sets the value into the parse's RunOptions; false (with the parse's
    // error set) when the value is refused.
    bool (*bind)(OptionParse& parse, const OptionRow& row, const std::string& value) = nullptr;
    // Appends the arguments that bind the options' value again; nothing
    // when the value is the default. Null when another row writes them.
    void (*emit)(const RunOptions& options, const OptionRow& row, Arguments& args) = nullptr;
    // Whether the options hold a value of this row; null: whether emit
    // writes any argument.
    bool (*holds)(const RunOptions& options) = nullptr;
};

struct OptionRow {
    std::string_view name = {};  // without the leading "--"
    OptionValue value = OptionValue::none;
    std::string_view value_name = {};  // "SN", "FILE"; "" when it takes none
    OptionGroup group = OptionGroup::hidden;
    OptionRepeat repeat = OptionRepeat::once;
    // A flashing option: it asks something of a run, so '--list' refuses it.
    // Most do; those that only shape what is shown or traced do not.
    bool flashing = true;
    // Refused beside every flashing option and ADDRESS ('--list').
    bool alone = false;
    // The options (names, blank-separated) it cannot be combined with, and
    // the one it needs.
    std::string_view conflicts = {};
    std::string_view needs = {};
    // Why the run the options ask for cannot take this option, when the
    // option is given ("" when it can): a need that no one option meets.
    std::string (*refuses)(const RunOptions& options) = nullptr;

    // How its value is read and written back.
    OptionBinding binding = {};

    // --help's text ('\n' starts a continuation line), and the Windows
    // build's where it differs.
    std::string_view help = {};
    std::string_view help_windows = {};
    // The completions' one-line description ("": the help text, which is
    // one line then), and what they offer as value.
    std::string_view brief = {};
    OptionCompletes completes = OptionCompletes::nothing;
    std::string_view choices = {};  // OptionCompletes::choices, blank-separated

    // The job file's key, how it gives the value, its place among the keys
    // (1 first) and, for a key the command line may not change, what it
    // names ("the image").
    std::string_view job_key = {};
    JobValue job_value = JobValue::none;
    int job_rank = 0;
    std::string_view job_fixed = {};
    // Why a job file's value is refused, after "'KEY' "; "{value}" stands
    // for the value. A path's option takes any text that is not empty, and
    // job_file.cpp refuses every other one itself.
    std::string_view job_error = {};
};

struct OptionGroupTitle {
    OptionGroup group;
    std::string_view help_title = {};    // --help's heading
    std::string_view manual_title = {};  // the manual page's .SS heading
};

std::span<const OptionRow> option_rows();
std::span<const OptionGroupTitle> option_groups();

// "--name".
std::string option_text(std::string_view name);

// --help's text of a row on this build's platform.
std::string_view option_help(const OptionRow& row);

// Whether `name` is one of the blank-separated `names` (a row's conflicts).
bool names_include(std::string_view names, std::string_view name);

// Whether `options` hold a value of `row`.
bool option_held(const OptionRow& row, const RunOptions& options);

// Binds `value` into `options` as the row does on the command line: "" when
// it is taken, otherwise why it is refused.
std::string bind_option(const OptionRow& row, const std::string& value, RunOptions& options);
