// Reading a job file into the run's options: each key is an option's row
// (app/cli/option_table.h), and its value binds as the option's would.
#include "app/cli/job_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/cli/option_table.h"
#include "status/printable_text.h"

namespace {

using nlohmann::json;

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

// How much of a key or text of the file a message shows.
constexpr size_t SHOWN = 60;

std::string in_folder(const std::string& folder, const std::string& name) {
    const std::filesystem::path path(name);
    if (folder.empty() || path.is_absolute()) return name;
    return (std::filesystem::path(folder) / path).string();
}

// The rows that have a job key, in the keys' order.
std::vector<const OptionRow*> job_rows() {
    std::vector<const OptionRow*> rows;
    for (const OptionRow& row : option_rows()) {
        if (row.job_value != JobValue::none) rows.push_back(&row);
    }
    std::sort(rows.begin(), rows.end(),
              [](const OptionRow* a, const OptionRow* b) { return a->job_rank < b->job_rank; });
    return rows;
}

// Whether the command line chose the row's value, or one it cannot be
// combined with (adapters chosen there set a job's slot map aside).
bool chosen_on_command_line(const OptionRow& row, const RunOptions& options) {
    if (option_held(row, options)) return true;
    for (const OptionRow& other : option_rows()) {
        if (names_include(row.conflicts, other.name) && option_held(other, options)) return true;
    }
    return false;
}

// The job's tags first, then the command line's, which change a job's tag
// of the same key.
std::string merge_tags(const json& tags, const std::string& source, RunOptions& options) {
    if (!tags.is_object()) return source + ": 'tags' must be an object of texts";
    std::vector<RecordTag> merged;
    for (const auto& [key, tag] : tags.items()) {
        if (!is_tag_key(key)) {
            return source + ": tag " + in_quotes(printable_text(key, SHOWN)) + " is not a name: a letter, then up to " +
                   std::to_string(MAX_TAG_KEY - 1) + " letters, digits, '_', '.' or '-'";
        }
        if (!tag.is_string()) return source + ": tag " + in_quotes(key) + " must be a text";
        bool on_command_line = false;
        for (const RecordTag& given : options.tags) on_command_line = on_command_line || given.key == key;
        if (!on_command_line) merged.push_back(RecordTag{key, tag.get<std::string>()});
    }
    merged.insert(merged.end(), options.tags.begin(), options.tags.end());
    options.tags = merged;
    return "";
}

// A job file's text read into `options`; `folder` is where its relative
// file names are taken from ("" for the current folder).
std::string apply_job_text(const std::string& text, const std::string& folder, const std::string& source,
                           RunOptions& options) {
    const json job = json::parse(text, nullptr, false);
    if (job.is_discarded()) return source + " is not valid JSON";
    if (!job.is_object()) return source + " is not a JSON object";
    const std::vector<const OptionRow*> rows = job_rows();
    for (const auto& [key, value] : job.items()) {
        const bool known =
            std::any_of(rows.begin(), rows.end(), [&](const OptionRow* row) { return row->job_key == key; });
        if (known) continue;
        std::string keys;
        for (const OptionRow* row : rows) keys += (keys.empty() ? "" : ", ") + std::string(row->job_key);
        return source + ": unknown key " + in_quotes(printable_text(key, SHOWN)) + " (the keys are " + keys + ")";
    }

    for (const OptionRow* row : rows) {
        const std::string key(row->job_key);
        if (!job.contains(key)) continue;
        const json& given = job.at(key);
        if (row->job_value == JobValue::tags) {
            const std::string refused = merge_tags(given, source, options);
            if (!refused.empty()) return refused;
            continue;
        }
        // The value as the option's text.
        std::string value;
        switch (row->job_value) {
            case JobValue::path:
            case JobValue::text:
                if (!given.is_string() || given.get<std::string>().empty()) {
                    return source + ": " + in_quotes(key) + " must be a text that is not empty";
                }
                value = given.get<std::string>();
                break;
            case JobValue::whole_number:
                if (given.is_number_integer()) value = std::to_string(given.get<int64_t>());
                break;
            case JobValue::seconds:
                value = given.is_string() ? given.get<std::string>() : given.is_number() ? given.dump() : "";
                break;
            case JobValue::none:
            case JobValue::tags: break;
        }
        const bool on_command_line = chosen_on_command_line(*row, options);
        if (!row->job_fixed.empty() && option_held(*row, options)) {
            return source + " names " + std::string(row->job_fixed) + ": " + in_quotes(option_text(row->name)) +
                   " may not change it";
        }
        RunOptions scratch;
        if (value.empty() || !bind_option(*row, value, scratch).empty()) {
            std::string why(row->job_error);
            const size_t at = why.find("{value}");
            if (at != std::string::npos) why.replace(at, 7, in_quotes(printable_text(value, SHOWN)));
            return source + ": " + in_quotes(key) + " " + why;
        }
        if (on_command_line) continue;
        if (row->job_value == JobValue::path) value = in_folder(folder, value);
        bind_option(*row, value, options);
    }
    return "";
}

}  // namespace

std::string read_bounded_file(const std::string& path, size_t max_bytes, const std::string& source, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return source + " cannot be read";
    // One byte beyond the largest file tells a file that is too large.
    text.assign(max_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return source + " cannot be read";
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > max_bytes) return source + " is larger than " + std::to_string(max_bytes / 1024) + " KiB";
    return "";
}

std::string apply_job_file(RunOptions& options) {
    const std::string source = "job file " + in_quotes(options.job_path);
    std::string text;
    const std::string refused = read_bounded_file(options.job_path, MAX_JOB_FILE_BYTES, source, text);
    if (!refused.empty()) return refused;
    const std::string folder = std::filesystem::path(options.job_path).parent_path().string();
    return apply_job_text(text, folder, source, options);
}
