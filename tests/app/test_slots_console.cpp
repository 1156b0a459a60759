// Slots by their USB place, slot maps, job files and an image locked by its
// hash, end to end: the programme runs as a subprocess against simulated
// adapters with a unit behind each (virtual clock). A slot map or job file
// that cannot be followed is refused before any adapter is opened; the
// records of a gang share its id and carry each unit's slot, place and tags.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_file.h"
#include "tests/support/text_lines.h"

namespace {

using nlohmann::json;

// Binary mode keeps the bytes as the case gives them: on Windows, text mode would turn each LF
// into CR LF. The stream closes on return, so the file is complete before a child process reads
// it.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A run in a folder of its own: the slot map, job file and log live there,
// and each adapter's wire goes to wire-SERIAL.txt.
struct Station {
    TempFolder folder{"tarvo-slots"};
    ChildRun child;

    // Arguments and expected messages both take their paths from here, so the two are spelled
    // alike when the programme quotes a path back.
    std::string path(const std::string& name) const { return (folder.path() / name).string(); }
    // Whether any adapter was opened: the simulator writes a wire at the
    // end of every process, wire-none.txt when it opened no adapter.
    bool adapter_opened() const {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            // A file's presence proves nothing, since a process without an adapter writes one too;
            // the word " open" in its text decides. rfind with position 0 tests for the prefix
            // alone.
            if (entry.path().filename().string().rfind("wire-", 0) == 0 &&
                contains(read_text_file(entry.path()), " open")) {
                return true;
            }
        }
        return false;
    }
    std::string wire(const std::string& serial) const {
        return read_text_file(folder.path() / ("wire-" + serial + ".txt"));
    }
    // Reads runs.jsonl, so a test has to send its log there, by --log or through its job file. The
    // records come in file order, and a line that is not JSON makes parse throw, which fails the
    // test.
    std::vector<json> records() const {
        std::vector<json> out;
        std::istringstream lines(read_text_file(path("runs.jsonl")));
        for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
        return out;
    }

    // The scenario and the wire's path reach the simulator through the environment. "{serial}" is
    // passed on literally, for the simulator to fill in for each adapter. A second run in the same
    // Station replaces child, while the files of the first stay in the folder.
    void run(const std::vector<std::string>& args, const std::string& scenario) {
        child = run_child(TARVO_SIMTEST_EXE, args,
                          {{"TARVO_SIM_SCENARIO", scenario},
                           {"TARVO_SIM_TRANSCRIPT", (folder.path() / "wire-{serial}.txt").string()}});
#if defined(_WIN32)
        // The expected texts are written with LF, and several are compared whole, so the line ends
        // are made equal first.
        child.output = with_lf_line_ends(child.output);
        child.errors = with_lf_line_ends(child.errors);
#endif
    }
};

// The built-in image's SHA-256, as --version tells it.
std::string builtin_sha256() {
    // The child is started on the first call only; the static keeps its answer for the rest of the
    // test process, as many cases ask for the hash.
    static const std::string sha = [] {
        const ChildRun r = run_child(TARVO_SIMTEST_EXE, {"--version"}, {});
        const std::string key = "Built-in image SHA-256: ";
        const size_t at = r.output.find(key);
        // A SHA-256 is 32 bytes, so 64 hexadecimal digits follow the key. If the key is not in the
        // output, the result is empty.
        return at == std::string::npos ? std::string() : r.output.substr(at + key.size(), 64);
    }();
    return sha;
}

// Changes the hexadecimal letters a to f and leaves the rest: 'b' becomes 'b' - 'a' + 'A' = 'B',
// and '7' stays '7'.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    return text;
}

// Accepts the form 0123abcd-0000-4000-8000-00000000beef: 36 characters in small letters, with the
// version digit 4 at index 14. Null or another JSON type gives false, so a missing id fails the
// expectation without throwing.
bool is_uuid4(const json& value) {
    if (!value.is_string()) return false;
    const std::string id = value.get<std::string>();
    // The length is tested first, which keeps id[14] and the indexes in the loop within the text.
    if (id.size() != 36 || id[14] != '4') return false;
    for (size_t k = 0; k < id.size(); ++k) {
        const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        // Comparing the two truths catches both a dash that is missing from its place and one that
        // stands where a digit belongs.
        if (dash != (id[k] == '-')) return false;
        if (!dash && !((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f'))) return false;
    }
    return true;
}

// As the cases below show, the adapters count from 0: a0 is SIM00001 at 1-1.1, a1 is SIM00002 at
// 1-1.2 and a2 is SIM00003 at 1-1.3. The tables append settings to this string while they are
// initialised, so it must stay defined above them.
const std::string THREE = "adapters=3,units=each";

// ---- slot maps: followed, or refused before anything is flashed ----------------

struct SlotCase {
    const char* name;
    std::string map;  // the slot map's text
    std::string scenario;
    // In these tests 0 means that the units were flashed, 1 that a unit failed, 2 that the input
    // was unusable, 3 that an adapter was not found or not clear, and 4 that the image was
    // refused.
    int exit_code;
    std::string said;  // in standard error (MAP: the map's path); for a flashing run, in standard output
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class SlotMap : public testing::TestWithParam<SlotCase> {};

// Writes the row's map, runs the programme on it and judges by the exit code. A flashing run must
// name its slots and leave standard error empty; a refusal must give its message and nothing else.
TEST_P(SlotMap, IsFollowedOrRefusedBeforeAnyAdapterIsOpened) {
    const SlotCase& c = GetParam();
    Station station;
    write_file(station.path("line.slots"), c.map);
    station.run({"--batch", "--slots=" + station.path("line.slots"), "5"}, c.scenario);
    EXPECT_EQ(station.child.exit_code, c.exit_code) << station.child.output << station.child.errors;
    std::string said = c.said;
    // The folder is made anew for each test, so the table cannot know the map's path and holds MAP
    // in its place.
    for (size_t at; (at = said.find("MAP")) != std::string::npos;) said.replace(at, 3, station.path("line.slots"));
    if (c.exit_code == 0) {
        EXPECT_TRUE(contains(station.child.output, said)) << station.child.output;
        EXPECT_EQ(station.child.errors, "");
    } else {
        // Compared whole, not in part: a refused map gives this one message, with no usage lines
        // after it and no second complaint.
        EXPECT_EQ(station.child.errors, "tarvo-flash: " + said + "\n");
        EXPECT_EQ(station.child.output, "") << "not even the banner";
        EXPECT_FALSE(station.adapter_opened()) << "no adapter was opened";
    }
}

// A line's last word is the adapter and what stands before it is the slot's name, so "bay 1 1-1.3"
// names slot "bay 1". A '#' opens a comment at the start of a word, not inside "bay#1". Comment
// and blank lines count in the line numbers. A map malformed in itself gives 2, one that does not
// fit the attached adapters gives 3. Offending bytes are shown as one '?' each. The NUL row passes
// its length, 11 + 2 = 13, because a plain literal would end at the NUL.
const SlotCase kSlotCases[] = {
    {"by_place_serial_comments_blank_lines_and_crlf",
     "# line 3\n\nbay 1   1-1.3   # left\r\nbay 2\tSIM00001\n  # the end\nbay 3 1-1.2", THREE, 0,
     "Flashing 3 units at once, through bay 1, bay 2, bay 3.\n"},
    {"a_name_of_one_word", "left 1-1.2\n", THREE, 0, "Flashing 1 unit at once, through left.\n"},
    {"a_hash_inside_a_name_is_no_comment", "bay#1 1-1.1\n", THREE, 0, "Flashing 1 unit at once, through bay#1.\n"},
    // an adapter that is not there, or is two
    {"place_of_no_adapter", "bay 1 1-1.1\nbay 9 1-1.9\n", THREE, 3,
     "slot map 'MAP', line 2 ('bay 9 1-1.9'): no adapter is at USB place or has serial number '1-1.9'; "
     "'tarvo-flash --list' shows the adapters there are"},
    {"serial_of_no_adapter", "bay 1 FT999\n", THREE, 3,
     "slot map 'MAP', line 1 ('bay 1 FT999'): no adapter is at USB place or has serial number 'FT999'; "
     "'tarvo-flash --list' shows the adapters there are"},
    {"serial_of_two_adapters", "bay 1 1-1.1\nbay 2 TWIN\n", THREE + ",a1.serial=TWIN,a2.serial=TWIN", 3,
     "slot map 'MAP', line 2 ('bay 2 TWIN'): 'TWIN' names 2 adapters (1 at 1-1.2, 2 at 1-1.3); name the slot's "
     "adapter by its USB place"},
    {"two_slots_one_adapter", "bay 1 1-1.1\nbay 2 SIM00001\n", THREE, 3,
     "slot map 'MAP', line 2 ('bay 2 SIM00001'): its adapter is the one of line 1 ('bay 1 1-1.1')"},
    {"no_adapter_at_all", "bay 1 1-1.1\n", "adapters=0", 3,
     "slot map 'MAP', line 1 ('bay 1 1-1.1'): no adapter is at USB place or has serial number '1-1.1'; "
     "'tarvo-flash --list' shows the adapters there are"},
    // a map that is not one
    {"line_without_adapter", "bay 1 1-1.1\nbay2\n", THREE, 2,
     "slot map 'MAP', line 2: 'bay2' names a slot but no adapter: a name, then a USB place or serial number, is "
     "expected"},
    {"slot_named_twice", "bay 1 1-1.1\n# x\nbay 1 1-1.2\n", THREE, 2,
     "slot map 'MAP', line 3: slot 'bay 1' is named before, on line 1"},
    {"control_character", "bay 1 1-1.1\nbay\x1b[2J 2 1-1.2\n", THREE, 2,
     "slot map 'MAP', line 2: the line holds a control character: 'bay?[2J 2 1-1.2'"},
    {"nul_byte", std::string("bay 1 1-1.1\x00\n", 13), THREE, 2,
     "slot map 'MAP', line 1: the line holds a control character: 'bay 1 1-1.1?'"},
    {"not_utf8", "bay \xff\xfe 1-1.1\n", THREE, 2,
     "slot map 'MAP', line 1: the line is not UTF-8 text: 'bay ?? 1-1.1'"},
    {"overlong_utf8", "bay \xc0\xaf 1-1.1\n", THREE, 2,
     "slot map 'MAP', line 1: the line is not UTF-8 text: 'bay ?? 1-1.1'"},
    {"long_line", "bay 1 1-1.1\n" + std::string(5000, 'x') + " 1-1.2\n", THREE, 2,
     "slot map 'MAP', line 2: the line is longer than 1024 bytes"},
    {"only_comments", "# nothing yet\n\n", THREE, 2, "slot map 'MAP' names no slot"},
    // the station's scan mode: a directive, not a slot
    {"scan_mode_is_no_slot", "scan: each   # a scan per board\nbay 1 1-1.2\n", THREE, 0,
     "Flashing 1 unit at once, through bay 1.\n"},
    {"scan_mode_unknown", "scan: twice\nbay 1 1-1.1\n", THREE, 2,
     "slot map 'MAP', line 1: invalid scan mode 'twice': 'scan: each' or 'scan: once' is expected"},
    {"scan_mode_twice", "scan: each\nbay 1 1-1.1\nscan:once\n", THREE, 2,
     "slot map 'MAP', line 3: the scan mode is given before, on line 1"},
    {"scan_mode_without_slots", "scan: once\n", THREE, 2, "slot map 'MAP' names no slot"},
    {"empty", "", THREE, 2, "slot map 'MAP' names no slot"},
};
// Row names serve as test names here as well: unique, and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SlotMap, testing::ValuesIn(kSlotCases),
                         [](const testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

// Unlike an empty map, which names no slot, a missing file gets a message of its own, though the
// exit code is the same 2.
TEST(SlotMap, AMapThatCannotBeReadIsAUsageError) {
    Station station;
    station.run({"--batch", "--slots=" + station.path("missing.slots"), "5"}, THREE);
    EXPECT_EQ(station.child.exit_code, 2);
    EXPECT_EQ(station.child.errors, "tarvo-flash: slot map '" + station.path("missing.slots") + "' cannot be read\n");
}

TEST(SlotMap, AMapOrJobFileLargerThanOneMebibyteIsAUsageError) {
    Station station;
    // One byte over the limit: 1024 * 1024 + 1 = 1048577. The contents are a bare comment and bare
    // blanks, and the message expected below is still the one about size, not about a map without
    // slots or bad JSON.
    write_file(station.path("big.slots"), std::string(1024 * 1024 + 1, '#'));
    write_file(station.path("big.json"), std::string(1024 * 1024 + 1, ' '));
    for (const std::string source : {"slot map", "job file"}) {
        const std::string file = station.path(source == "slot map" ? "big.slots" : "big.json");
        // Both runs share one Station; child holds the run just made, so the checks must stay
        // inside the loop.
        station.run({"--batch", (source == "slot map" ? "--slots=" : "--job=") + file, "5"}, THREE);
        EXPECT_EQ(station.child.exit_code, 2);
        // A job file's refusal is the command line's: the usage lines follow it.
        EXPECT_TRUE(
            station.child.errors.starts_with("tarvo-flash: " + source + " '" + file + "' is larger than 1024 KiB\n"))
            << station.child.errors;
    }
}

TEST(SlotMap, EachUnitIsNamedByItsSlotOnTheConsoleAndInTheAdvice) {
    Station station;
    // The slots are deliberately out of step with the adapters: bay 1 is the third, bay 2 the
    // first and bay 3 the second. A slot taken for an adapter's index would show up in the wires
    // below.
    write_file(station.path("line.slots"), "bay 1 1-1.3\nbay 2 1-1.1\nbay 3 SIM00002\n");
    // a1 is SIM00002 and therefore bay 3, so the failure has to be reported under that slot while
    // the other two units are still flashed. One failed unit makes the exit code 1.
    station.run({"--batch", "--slots=" + station.path("line.slots"), "5"}, THREE + ",a1.verify=EE");
    EXPECT_EQ(station.child.exit_code, 1) << station.child.output << station.child.errors;
    EXPECT_TRUE(contains(station.child.output, "Flashing 3 units at once, through bay 1, bay 2, bay 3.\n"));
    // The leading line break ties the name to the start of a line, so the list of slots in the
    // heading cannot satisfy this.
    EXPECT_TRUE(contains(station.child.output, "\nbay 1  flashed  ")) << station.child.output;
    EXPECT_TRUE(contains(station.child.output, "\nbay 2  flashed  ")) << station.child.output;
    EXPECT_TRUE(contains(station.child.output, "\nbay 3  ProgramStart")) << station.child.output;
    EXPECT_TRUE(contains(station.child.output, "2 of 3 units flashed.")) << station.child.output;
    EXPECT_TRUE(contains(station.child.errors, "tarvo-flash: bay 3: the unit did not confirm")) << station.child.errors;
    // Each slot's child opened the adapter its slot names.
    EXPECT_TRUE(contains(station.wire("SIM00003"), "unit> DD"));
    EXPECT_TRUE(contains(station.wire("SIM00001"), "unit> DD"));
    // The EE answer stands in the wire of SIM00002, the adapter that the map gives to bay 3, the
    // slot blamed on the console.
    EXPECT_TRUE(contains(station.wire("SIM00002"), "unit> EE"));
}

// ---- the records ---------------------------------------------------------------

TEST(Records, AGangsUnitsShareItsIdAndEachCarriesItsSlotPlaceAndTags) {
    Station station;
    write_file(station.path("line.slots"), "bay 1 1-1.3\nbay 2 1-1.1\n");
    // Gives a tag in both spellings, --tag=KEY=VALUE and --tag KEY=VALUE. The key ends at the
    // first '=' after it, so "wo=WO-7=b" is key "wo" with value "WO-7=b", and a blank in a value
    // is kept.
    station.run({"--batch", "--slots=" + station.path("line.slots"), "--log=" + station.path("runs.jsonl"),
                 "--tag=operator=Ana Ko", "--tag", "wo=WO-7=b", "5"},
                THREE);
    // Fatal, because after a failed run the records checked below would only repeat the failure in
    // a less clear way.
    ASSERT_EQ(station.child.exit_code, 0) << station.child.output << station.child.errors;
    const std::vector<json> records = station.records();
    ASSERT_EQ(records.size(), 2u);
    // Sets show what a single record cannot: two different run ids leave two elements, a repeated
    // one would leave one.
    std::set<std::string> run_ids, slots;
    for (const json& r : records) {
        EXPECT_TRUE(is_uuid4(r.at("run_id"))) << r.dump();
        EXPECT_TRUE(is_uuid4(r.at("gang_id"))) << r.dump();
        EXPECT_EQ(r.at("gang_id"), records[0].at("gang_id"));
        // The nested braces become a JSON object, not an array, because each inner pair starts
        // with a text.
        EXPECT_EQ(r.at("tags"), json({{"operator", "Ana Ko"}, {"wo", "WO-7=b"}}));
        EXPECT_EQ(r.at("image_sha256"), builtin_sha256());
        EXPECT_EQ(r.at("result"), "flashed");
        run_ids.insert(r.at("run_id").get<std::string>());
        const std::string slot = r.at("slot");
        slots.insert(slot);
        // Which unit logs first is not fixed, so the record's own slot picks the place and serial
        // number it must carry.
        EXPECT_EQ(r.at("location"), slot == "bay 1" ? "1-1.3" : "1-1.1") << slot;
        EXPECT_EQ(r.at("serial"), slot == "bay 1" ? "SIM00003" : "SIM00001") << slot;
    }
    EXPECT_EQ(run_ids.size(), 2u) << "every run has an id of its own";
    EXPECT_EQ(slots, (std::set<std::string>{"bay 1", "bay 2"}));
}

TEST(Records, ARunOfOneHasItsOwnIdNoGangNoSlotAndItsAdaptersPlace) {
    Station station;
    // --index counts from 0, so 1 is the second adapter, whose place 1-1.2 is expected below
    // although no place was given.
    station.run({"--batch", "--log=" + station.path("runs.jsonl"), "--index=1", "5"}, THREE);
    ASSERT_EQ(station.child.exit_code, 0) << station.child.errors;
    const std::vector<json> records = station.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(is_uuid4(records[0].at("run_id")));
    // at() throws when a key is missing, so gang_id and slot must be present and null. The tags,
    // in contrast, are an empty object when none were given.
    EXPECT_TRUE(records[0].at("gang_id").is_null());
    EXPECT_TRUE(records[0].at("slot").is_null());
    EXPECT_EQ(records[0].at("location"), "1-1.2");
    EXPECT_EQ(records[0].at("tags"), json::object());
}

// ---- --location ------------------------------------------------------------------

TEST(Location, ChoosesOneAdapterByItsPlaceAmongAdaptersThatShareASerialNumber) {
    Station station;
    // a1 gets the serial number that a0 has by default, so just the place can tell them apart. The
    // record's port, sim1, then proves which one was used.
    station.run({"--batch", "--log=" + station.path("runs.jsonl"), "--location=3-4.1", "5"},
                "adapters=2,units=each,a1.serial=SIM00001,a1.location=3-4.1,a0.break_block=5");
    EXPECT_EQ(station.child.exit_code, 0) << station.child.output << station.child.errors;
    const std::vector<json> records = station.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("location"), "3-4.1");
    EXPECT_EQ(records[0].at("port"), "sim1") << "the second adapter, not the first with the same serial number";
}

// The run fails with 3 but is still logged: the one record has the result no_adapter and, as its
// location, the place that was asked for.
TEST(Location, APlaceWithoutAnAdapterIsNoAdapter) {
    Station station;
    station.run({"--batch", "--log=" + station.path("runs.jsonl"), "--location=1-1.9", "5"}, THREE);
    EXPECT_EQ(station.child.exit_code, 3);
    EXPECT_TRUE(contains(station.child.errors,
                         "tarvo-flash: no adapter with USB place '1-1.9' is attached; 'tarvo-flash --list' shows the "
                         "adapters there are.\n"))
        << station.child.errors;
    const std::vector<json> records = station.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("result"), "no_adapter");
    EXPECT_EQ(records[0].at("location"), "1-1.9") << "the place meant";
}

// Several --location options make a gang without a slot map. The places then serve as the units'
// names, in the order of the command line (1-1.3 before 1-1.1), and the records have a gang_id but
// a null slot.
TEST(Location, SeveralPlacesAreAGangNamedByPlace) {
    Station station;
    station.run({"--batch", "--location=1-1.3", "--location", "1-1.1", "--log=" + station.path("runs.jsonl"), "5"},
                THREE);
    EXPECT_EQ(station.child.exit_code, 0) << station.child.output << station.child.errors;
    EXPECT_TRUE(contains(station.child.output, "Flashing 2 units at once, through 1-1.3, 1-1.1.\n"));
    EXPECT_TRUE(contains(station.child.output, "\n1-1.3  flashed  "));
    EXPECT_TRUE(contains(station.child.output, "\n1-1.1  flashed  "));
    EXPECT_TRUE(std::filesystem::exists(station.path("wire-SIM00003.txt")));
    EXPECT_TRUE(std::filesystem::exists(station.path("wire-SIM00001.txt")));
    // A wire file bears the serial number of an opened adapter, so its absence shows that the
    // adapter at 1-1.2, which was not named, was left alone.
    EXPECT_FALSE(std::filesystem::exists(station.path("wire-SIM00002.txt")));
    const std::vector<json> records = station.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("gang_id"), records[1].at("gang_id"));
    EXPECT_TRUE(records[0].at("slot").is_null());
}

// ---- an image locked by its hash ----------------------------------------------

TEST(ExpectSha256, AnotherImageIsRefusedBeforeAnyAdapterWithBothHashes) {
    // Well formed, with 64 hexadecimal digits, so the refusal is about the mismatch (4) and not
    // about a malformed hash.
    const std::string other(64, 'a');
    // The same lock is tried on a run of one and on a gang. args[1] labels the failures, as it
    // differs between the two: the hash option in the first, --all in the second.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--batch", "--expect-sha256=" + other, "5"},
          std::vector<std::string>{"--batch", "--all", "--expect-sha256=" + other, "5"}}) {
        // A new folder for each round: the log of the first would otherwise add its record to the
        // count of the second.
        Station station;
        std::vector<std::string> with_log = args;
        // The log option goes into a copy, so args keeps its order and args[1] remains the label.
        with_log.insert(with_log.begin(), "--log=" + station.path("runs.jsonl"));
        station.run(with_log, THREE);
        EXPECT_EQ(station.child.exit_code, 4) << args[1];
        EXPECT_TRUE(contains(station.child.errors, "tarvo-flash: refused: the image '"));
        EXPECT_TRUE(contains(station.child.errors, "\n  SHA-256 of the image: " + builtin_sha256() + "\n"));
        EXPECT_TRUE(contains(station.child.errors, "\n  SHA-256 expected:     " + other + "\n"));
        EXPECT_FALSE(contains(station.child.output, "Flashing")) << args[1];
        EXPECT_FALSE(station.adapter_opened()) << args[1];
        const std::vector<json> records = station.records();
        // One record also for --all with three adapters attached: the image is refused for the run
        // as a whole, before it is divided into units.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].at("result"), "image_refused");
        EXPECT_EQ(records[0].at("exit_status"), 4);
    }
}

TEST(ExpectSha256, TheImageItNamesIsFlashedWhateverTheCaseOfItsDigits) {
    Station station;
    // The hash is printed in small letters and given back in capitals, so a plain comparison of
    // the two texts would refuse the right image.
    station.run({"--batch", "--expect-sha256=" + upper(builtin_sha256()), "5"}, THREE);
    EXPECT_EQ(station.child.exit_code, 0) << station.child.errors;
}

// ---- job files ---------------------------------------------------------------------

struct JobCase {
    const char* name;
    std::string job;                // JSON; SHA: the built-in image's hash, IMAGE: a copy of it in the folder
    std::vector<std::string> args;  // after --job=FILE --batch --log=runs.jsonl
    // 2 for a job file or option that cannot be followed, 4 when the job is sound but its hash is
    // not the image's.
    int exit_code;
    std::string errors;  // standard error, in part (JOB: the job file's path)
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class JobFile : public testing::TestWithParam<JobCase> {};

// Each row runs in a folder that already holds an image and a slot map, so a job can name both by
// bare file names. Placeholders are filled in, the row's arguments follow the fixed ones, and the
// exit code and error text are compared.
TEST_P(JobFile, IsFollowedOrRefused) {
    const JobCase& c = GetParam();
    Station station;
    std::filesystem::copy_file(TARVO_FIRMWARE_IMAGE, station.path("release.bin"));
    write_file(station.path("line.slots"), "bay 1 1-1.2\nbay 2 1-1.3\n");
    std::string job = c.job;
    // The search minds the case, so the key "sha256" is left as it is and just the SHA in capitals
    // is replaced.
    for (size_t at; (at = job.find("SHA")) != std::string::npos;) job.replace(at, 3, builtin_sha256());
    write_file(station.path("line3.json"), job);
    std::vector<std::string> args = {"--job=" + station.path("line3.json"), "--batch",
                                     "--log=" + station.path("runs.jsonl")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    station.run(args, THREE);
    EXPECT_EQ(station.child.exit_code, c.exit_code) << station.child.output << station.child.errors;
    std::string errors = c.errors;
    for (size_t at; (at = errors.find("JOB")) != std::string::npos;) errors.replace(at, 3, station.path("line3.json"));
    EXPECT_TRUE(contains(station.child.errors, errors)) << station.child.errors;
    // Usage errors have to stop the run before it prints or opens anything. The refusal with 4 is
    // outside this check.
    if (c.exit_code == 2) {
        EXPECT_EQ(station.child.output, "");
        EXPECT_FALSE(station.adapter_opened());
    }
}

// The command line may change a job's address, deadline and choice of adapters, but not its image
// or hash: those rows end with 2. The deadline is taken as a number or as text (60.5, "90"), the
// address as a whole number only, so "5" in quotes is refused, as is 70000, above 65535. A
// misspelt key is an error rather than ignored, and a tag's value must be text, so 3 without
// quotes is refused.
const JobCase kJobCases[] = {
    {"empty_job", "{}", {"5"}, 0, ""},
    {"every_key",
     R"({"image": "release.bin", "sha256": "SHA", "address": 5, "deadline": 60.5, "log": "job.jsonl",
         "slots": "line.slots", "tags": {"line": "3"}})",
     {},
     0,
     ""},
    {"command_line_changes_address_deadline_and_adapters",
     R"({"address": 5, "deadline": "90", "slots": "line.slots"})",
     {"--address=7", "--deadline=600", "--index=0"},
     0,
     ""},
    // the image and its hash are the job's
    {"image_overridden",
     R"({"image": "release.bin"})",
     {"--image=other.bin", "5"},
     2,
     "tarvo-flash: job file 'JOB' names the image: '--image' may not change it\n"},
    {"sha256_overridden",
     R"({"sha256": "SHA"})",
     {"--expect-sha256=" + std::string(64, 'b'), "5"},
     2,
     "tarvo-flash: job file 'JOB' names the image's SHA-256: '--expect-sha256' may not change it\n"},
    {"sha256_of_another_image",
     R"({"sha256": ")" + std::string(64, '0') + R"("})",
     {"5"},
     4,
     "  SHA-256 expected:     " + std::string(64, '0') + "\n"},
    // a file that is not a job
    {"unknown_key",
     R"({"imgae": "release.bin"})",
     {"5"},
     2,
     "tarvo-flash: job file 'JOB': unknown key 'imgae' (the keys are image, sha256, address, deadline, log, slots, "
     "tags)\n"},
    {"malformed_json", R"({"image": "release.bin",})", {"5"}, 2, "tarvo-flash: job file 'JOB' is not valid JSON\n"},
    {"not_an_object", R"(["release.bin"])", {"5"}, 2, "tarvo-flash: job file 'JOB' is not a JSON object\n"},
    {"not_utf8", "{\"tags\": {\"op\": \"\xff\"}}", {"5"}, 2, "tarvo-flash: job file 'JOB' is not valid JSON\n"},
    {"address_out_of_range",
     R"({"address": 70000})",
     {},
     2,
     "tarvo-flash: job file 'JOB': 'address' must be a whole number from 0 to 65535\n"},
    {"address_as_text",
     R"({"address": "5"})",
     {},
     2,
     "tarvo-flash: job file 'JOB': 'address' must be a whole number from 0 to 65535\n"},
    {"deadline_zero",
     R"({"deadline": 0})",
     {"5"},
     2,
     "tarvo-flash: job file 'JOB': 'deadline' must be seconds above 0 and at most 86400, such as 90 or 2.5\n"},
    {"sha256_malformed",
     R"({"sha256": "abc"})",
     {"5"},
     2,
     "tarvo-flash: job file 'JOB': 'sha256' 'abc' is not 64 hexadecimal digits\n"},
    {"image_not_text",
     R"({"image": 5})",
     {"5"},
     2,
     "tarvo-flash: job file 'JOB': 'image' must be a text that is not empty\n"},
    {"tag_not_text", R"({"tags": {"line": 3}})", {"5"}, 2, "tarvo-flash: job file 'JOB': tag 'line' must be a text\n"},
    {"tag_key_malformed",
     R"({"tags": {"work order": "7"}})",
     {"5"},
     2,
     "tarvo-flash: job file 'JOB': tag 'work order' is not a name: a letter, then up to 31 letters, digits, '_', '.' "
     "or '-'\n"},
    {"slots_missing", R"({"slots": "missing.slots"})", {"5"}, 2, "missing.slots' cannot be read\n"},
};
// ValuesIn copies the rows, and each becomes a test of its own, so one refused job does not hide
// the outcome of the next.
INSTANTIATE_TEST_SUITE_P(Table, JobFile, testing::ValuesIn(kJobCases),
                         [](const testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

TEST(JobFile, ItsValuesReachTheRecordsAndTheCommandLineChangesTheRest) {
    Station station;
    std::filesystem::copy_file(TARVO_FIRMWARE_IMAGE, station.path("release.bin"));
    write_file(station.path("line.slots"), "bay 1 1-1.2\nbay 2 1-1.3\n");
    // The raw text is closed and reopened around the hash, which is known only at run time. The
    // names in it are relative, and the checks below expect them to be found beside the job file.
    write_file(station.path("line3.json"), R"({"image": "release.bin", "sha256": ")" + builtin_sha256() +
                                               R"(", "address": 5, "log": "runs.jsonl", "slots": "line.slots",
                      "tags": {"line": "3", "operator": "nobody"}})");
    // No --log is given, so records() finds its file only if the job's "log" was followed. The
    // address 9 must win over the job's 5, and the tag replaces "nobody" with "Ana".
    station.run({"--job=" + station.path("line3.json"), "--batch", "--address=9", "--tag=operator=Ana"}, THREE);
    ASSERT_EQ(station.child.exit_code, 0) << station.child.output << station.child.errors;
    EXPECT_TRUE(contains(station.child.output, "Flashing 2 units at once, through bay 1, bay 2.\n"));
    const std::vector<json> records = station.records();
    ASSERT_EQ(records.size(), 2u) << "the log, taken from the job file's folder";
    for (const json& r : records) {
        EXPECT_EQ(r.at("address"), 9);
        // The job says just "release.bin"; the record must hold the full path in the job file's
        // folder.
        EXPECT_EQ(r.at("image"), station.path("release.bin"));
        EXPECT_EQ(r.at("image_sha256"), builtin_sha256());
        // Tags are merged by key: "operator" comes from the command line, while "line", which it
        // does not mention, stays as the job gave it.
        EXPECT_EQ(r.at("tags"), json({{"line", "3"}, {"operator", "Ana"}}));
        // Either slot will do, since the order in which the two units are logged is not fixed.
        EXPECT_TRUE(r.at("slot") == "bay 1" || r.at("slot") == "bay 2");
    }
}

}  // namespace
