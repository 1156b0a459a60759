// Reading a job file into the run's options.
#include "app/cli/job_file.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

constexpr const char* JOB_KEYS[] = {"image", "sha256", "address", "deadline", "log", "slots", "tags"};
constexpr const char* JOB_KEY_LIST = "image, sha256, address, deadline, log, slots, tags";

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

// A key or text of the file as a message shows it: printable, not too long.
std::string shown(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (out.size() >= 60) return out + "...";
        const unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7F ? '?' : c;
    }
    return out;
}

std::string in_folder(const std::string& folder, const std::string& name) {
    const std::filesystem::path path(name);
    if (folder.empty() || path.is_absolute()) return name;
    return (std::filesystem::path(folder) / path).string();
}

}  // namespace

std::string apply_job_text(const std::string& text, const std::string& folder, const std::string& source,
                           RunOptions& options) {
    const json job = json::parse(text, nullptr, false);
    if (job.is_discarded()) return source + " is not valid JSON";
    if (!job.is_object()) return source + " is not a JSON object";
    for (const auto& [key, value] : job.items()) {
        bool known = false;
        for (const char* k : JOB_KEYS) known = known || key == k;
        if (!known) return source + ": unknown key " + in_quotes(shown(key)) + " (the keys are " + JOB_KEY_LIST + ")";
    }
    const auto text_of = [&](const char* key, std::string& out) -> std::string {
        const json& value = job.at(key);
        if (!value.is_string() || value.get<std::string>().empty()) {
            return source + ": " + in_quotes(key) + " must be a text that is not empty";
        }
        out = value.get<std::string>();
        return "";
    };

    std::string error, value;
    if (job.contains("image")) {
        if (!(error = text_of("image", value)).empty()) return error;
        if (!options.image_path.empty()) return source + " names the image: '--image' may not change it";
        options.image_path = in_folder(folder, value);
    }
    if (job.contains("sha256")) {
        if (!(error = text_of("sha256", value)).empty()) return error;
        if (!options.expect_sha256.empty()) {
            return source + " names the image's SHA-256: '--expect-sha256' may not change it";
        }
        if (!parse_sha256(value, &options.expect_sha256)) {
            return source + ": 'sha256' " + in_quotes(shown(value)) + " is not 64 hexadecimal digits";
        }
    }
    if (job.contains("address")) {
        const json& address = job.at("address");
        if (!address.is_number_integer() || address.get<int64_t>() < 0 || address.get<int64_t>() > MAX_UNIT_ADDRESS) {
            return source + ": 'address' must be a whole number from 0 to " + std::to_string(MAX_UNIT_ADDRESS);
        }
        if (!options.unit_address) options.unit_address = static_cast<int32_t>(address.get<int64_t>());
    }
    if (job.contains("deadline")) {
        const json& deadline = job.at("deadline");
        // Seconds as a number or a text, read as --deadline reads them.
        const std::string seconds = deadline.is_string()   ? deadline.get<std::string>()
                                    : deadline.is_number() ? deadline.dump()
                                                           : std::string();
        uint32_t ms = 0;
        if (!parse_deadline(seconds.c_str(), &ms)) {
            return source + ": 'deadline' must be seconds above 0 and at most " + std::to_string(MAX_DEADLINE_S) +
                   ", such as 90 or 2.5";
        }
        if (options.deadline_ms == 0) options.deadline_ms = ms;
    }
    if (job.contains("log")) {
        if (!(error = text_of("log", value)).empty()) return error;
        if (options.log_path.empty()) options.log_path = in_folder(folder, value);
    }
    if (job.contains("slots")) {
        if (!(error = text_of("slots", value)).empty()) return error;
        // Adapters chosen on the command line set the map aside.
        if (options.adapters.empty() && !options.all_adapters && options.slots_path.empty()) {
            options.slots_path = in_folder(folder, value);
        }
    }
    if (job.contains("tags")) {
        const json& tags = job.at("tags");
        if (!tags.is_object()) return source + ": 'tags' must be an object of texts";
        std::vector<RecordTag> merged;
        for (const auto& [key, tag] : tags.items()) {
            if (!is_tag_key(key)) {
                return source + ": tag " + in_quotes(shown(key)) + " is not a name: a letter, then up to " +
                       std::to_string(MAX_TAG_KEY - 1) + " letters, digits, '_', '.' or '-'";
            }
            if (!tag.is_string()) return source + ": tag " + in_quotes(key) + " must be a text";
            bool on_command_line = false;
            for (const RecordTag& given : options.tags) on_command_line = on_command_line || given.key == key;
            if (!on_command_line) merged.push_back(RecordTag{key, tag.get<std::string>()});
        }
        // The job's fixed tags first, then the command line's.
        merged.insert(merged.end(), options.tags.begin(), options.tags.end());
        options.tags = merged;
    }
    return "";
}

std::string apply_job_file(RunOptions& options) {
    const std::string source = "job file " + in_quotes(options.job_path);
    std::ifstream in(options.job_path, std::ios::binary);
    if (!in) return source + " cannot be read";
    std::string text(MAX_JOB_FILE_BYTES + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return source + " cannot be read";
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > MAX_JOB_FILE_BYTES) {
        return source + " is larger than " + std::to_string(MAX_JOB_FILE_BYTES / 1024) + " KiB";
    }
    const std::string folder = std::filesystem::path(options.job_path).parent_path().string();
    return apply_job_text(text, folder, source, options);
}
