// Reading a slot map and finding each slot's adapter.
#include "app/gang/slot_map.h"

#include "app/cli/job_file.h"
#include "status/printable_text.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The directive that sets the scan mode: "scan: each", "scan: once".
const std::string SCAN_DIRECTIVE = "scan:";

// The cast keeps the bytes of multi-byte UTF-8 characters, 0x80 and up, from comparing as negative
// where char is signed, which would make them count as control characters. A tab passes because it
// is a separator.
bool has_control_character(const std::string& text) {
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return true;
    }
    return false;
}

// The line without its comment: from a '#' at its start or after a blank.
std::string without_comment(const std::string& line) {
    for (size_t k = 0; k < line.size(); ++k) {
        // A '#' inside a word stays part of it: "bay#2 1-3.2 # left" is cut only before the second
        // '#', so the slot keeps the name "bay#2".
        if (line[k] == '#' && (k == 0 || is_blank(line[k - 1]))) return line.substr(0, k);
    }
    return line;
}

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

// A line's text as an error message quotes it: printable, at most 80 characters.
std::string shown_line(const std::string& text) { return printable_text(text, 80); }

std::string line_place(const std::string& source, const SlotLine& slot) {
    return source + ", line " + std::to_string(slot.line_number) + " (" + in_quotes(shown_line(slot.text)) + ")";
}

// The slots of a map's text; `source` names the map in an error
// ("slot map 'line3.slots'").
SlotMapRead parse_slot_map(const std::string& text, const std::string& source) {
    SlotMapRead read;
    // Clears the slots read so far, so a refused map never hands on a part of itself; `ok` is
    // still false at every call.
    const auto refuse = [&](size_t number, const std::string& why) {
        read.error = source + ", line " + std::to_string(number) + ": " + why;
        read.slots.clear();
        return read;
    };
    size_t number = 0;
    size_t scan_line = 0;  // the line of the scan directive; 0: none
    // Blank and comment lines are counted too, so a number in an error matches the file. A line
    // end at the very end of the text starts no further line.
    for (size_t start = 0; start < text.size();) {
        ++number;
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // One CR is dropped per line; any other CR is refused below as a control character.
        if (!line.empty() && line.back() == '\r') line.pop_back();

        // The checks run on the whole line, before its comment is cut off, so a comment that is
        // too long or not UTF-8 refuses the map as well.
        if (line.size() > MAX_SLOT_LINE_BYTES) {
            return refuse(number, "the line is longer than " + std::to_string(MAX_SLOT_LINE_BYTES) + " bytes");
        }
        if (!is_utf8(line)) return refuse(number, "the line is not UTF-8 text: " + in_quotes(shown_line(line)));
        if (has_control_character(line)) {
            return refuse(number, "the line holds a control character: " + in_quotes(shown_line(line)));
        }
        const std::string content = trimmed(without_comment(line));
        if (content.empty()) continue;
        // The directive is known by its beginning alone and may stand before, between or after the
        // slots. No slot name can therefore start with "scan:"; "scan: 1 1-3.1" is refused as an
        // invalid scan mode.
        if (content.rfind(SCAN_DIRECTIVE, 0) == 0) {
            if (scan_line != 0) {
                return refuse(number, "the scan mode is given before, on line " + std::to_string(scan_line));
            }
            const std::string mode = trimmed(content.substr(SCAN_DIRECTIVE.size()));
            if (mode != "each" && mode != "once") {
                return refuse(number, "invalid scan mode " + in_quotes(shown_line(mode)) +
                                          ": 'scan: each' or 'scan: once' is expected");
            }
            read.scan = mode == "each" ? ScanMode::each : ScanMode::once;
            scan_line = number;
            continue;
        }
        // Walks back to the start of the last word. In "bay 1   1-3.1" it stops at 8, which gives
        // the name "bay 1", once trimmed, and the adapter "1-3.1". At 0 the line is a single word.
        size_t last_blank = content.size();
        while (last_blank > 0 && !is_blank(content[last_blank - 1])) --last_blank;
        if (last_blank == 0) {
            return refuse(number, in_quotes(shown_line(content)) +
                                      " names a slot but no adapter: a name, then a USB place or serial number, is "
                                      "expected");
        }
        SlotLine slot;
        slot.line_number = number;
        slot.text = line;
        slot.name = trimmed(content.substr(0, last_blank));
        slot.adapter = content.substr(last_blank);
        // Names are compared exactly, so "bay 1" with one blank and with two are different slots.
        // A repeated adapter is not looked for here: a USB place and a serial number may mean the
        // same one, which only resolve_slots can tell from the listed adapters.
        for (const SlotLine& earlier : read.slots) {
            if (earlier.name == slot.name) {
                return refuse(number, "slot " + in_quotes(shown_line(slot.name)) + " is named before, on line " +
                                          std::to_string(earlier.line_number));
            }
        }
        read.slots.push_back(slot);
    }
    // A map of nothing but comments, blank lines or a scan directive ends here.
    if (read.slots.empty()) {
        read.error = source + " names no slot";
        return read;
    }
    read.ok = true;
    return read;
}

}  // namespace

SlotMapRead read_slot_map(const std::string& path) {
    const std::string source = "slot map " + in_quotes(path);
    SlotMapRead read;
    std::string text;
    read.error = read_bounded_file(path, MAX_SLOT_MAP_BYTES, source, text);
    if (!read.error.empty()) return read;
    return parse_slot_map(text, source);
}

// Stops at the first slot that fails. `slots` may then still hold those resolved before it, so a
// caller must look at `ok` first, as gang_units does.
SlotResolution resolve_slots(const std::vector<SlotLine>& slots, const AdapterSnapshot& listed,
                             const std::string& source) {
    SlotResolution resolution;
    // Stays parallel to `slots`: each slot that gets past the checks adds one entry, so taken[k]
    // belongs to slots[k], and the error below relies on that.
    std::vector<int> taken;  // the adapter of each slot so far, by index
    for (const SlotLine& slot : slots) {
        std::vector<const ListedAdapter*> found;
        for (const ListedAdapter& adapter : listed.adapters) {
            // One condition for both ways of naming, so an adapter that matches by place and by
            // serial number is found once, not twice.
            if (adapter.port.location == slot.adapter || adapter.serial == slot.adapter) found.push_back(&adapter);
        }
        if (found.empty()) {
            resolution.error = line_place(source, slot) + ": no adapter is at USB place or has serial number " +
                               in_quotes(shown_line(slot.adapter)) +
                               "; 'tarvo-flash --list' shows the adapters there are";
            return resolution;
        }
        // Happens when two adapters share a serial number, or when one's USB place reads like
        // another's serial number. The message lists each by index and place so that the operator
        // can pick one.
        if (found.size() > 1) {
            std::string which;
            for (const ListedAdapter* adapter : found) {
                which += (which.empty() ? "" : ", ") + std::to_string(adapter->index);
                if (!adapter->port.location.empty()) which += " at " + adapter->port.location;
            }
            resolution.error = line_place(source, slot) + ": " + in_quotes(shown_line(slot.adapter)) + " names " +
                               std::to_string(found.size()) + " adapters (" + which +
                               "); name the slot's adapter by its USB place";
            return resolution;
        }
        const ListedAdapter& adapter = *found.front();
        for (size_t k = 0; k < taken.size(); ++k) {
            // Compares the adapters found, not the words written, so a line giving an adapter's
            // USB place and another giving its serial number are caught as the same one.
            if (taken[k] == adapter.index) {
                resolution.error = line_place(source, slot) + ": its adapter is the one of line " +
                                   std::to_string(slots[k].line_number) + " (" + in_quotes(shown_line(slots[k].text)) +
                                   ")";
                return resolution;
            }
        }
        taken.push_back(adapter.index);
        // The USB place wins when the word matches both of the adapter's names.
        const bool by_place = !adapter.port.location.empty() && adapter.port.location == slot.adapter;
        resolution.slots.push_back(
            {slot.name, AdapterChoice{by_place ? AdapterBy::location : AdapterBy::serial, slot.adapter, -1}});
    }
    resolution.ok = true;
    return resolution;
}
