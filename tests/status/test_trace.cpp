// The trace hooks at run time: which levels are written, where they go, the
// form of a line, whole lines from several threads and processes, and that
// nothing is formatted while a level is off.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hamming/frame_codec.h"
#include "hamming/protocol_names.h"
#include "platform/os_process.h"
#include "platform/os_services.h"
#include "platform/os_virtual_clock.h"
#include "status/trace.h"
#include "tests/support/temp_file.h"
#include "tests/support/text_lines.h"

namespace {

// Every test starts with tracing off, to standard error, without a tag, at
// 12.345 s on the virtual clock, and has a scratch file of its own.
class Trace : public testing::Test {
protected:
    // trace_reset comes first because the trace settings belong to the process and not to the
    // fixture, so what the test before left would still hold. The virtual clock is set in
    // microseconds and os_tick_ms counts milliseconds: 12345000 becomes 12345, which a line shows
    // as 12.345.
    void SetUp() override {
        trace_reset();
        trace_set_clock(os_tick_ms);
        os_virtual_set_us(12345000);
        scratch_ = std::make_unique<TempFile>("tarvo-trace");
        path_ = scratch_->name();
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty path.
        ASSERT_FALSE(path_.empty());
    }
    // Runs before the fixture's members are destroyed, so the trace is back at its defaults by the
    // time the TempFile goes away.
    void TearDown() override { trace_reset(); }
    // Traces to the scratch file at the given level.
    void to_file(int level) {
        // The file is set before the level goes on, so nothing can reach standard error in
        // between. A failed ASSERT leaves only this helper; the calling test goes on with the
        // level unchanged.
        ASSERT_TRUE(trace_set_file(path_.c_str()));
        trace_set_level(level);
    }
    // Mostly called while the trace still has the file open, so the tests rely on a line having
    // reached the file when the trace call returns.
    std::string written() const { return read_text_file(path_); }

    std::unique_ptr<TempFile> scratch_;
    std::string path_;
};

// ---- Which levels are written ----------------------------------------------------

struct LevelCase {
    int max_level;  // the setting
    int level;      // of the trace
    bool written;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LevelCase; without it a failing case would be shown as raw bytes.
void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << "setting " << c.max_level << ", trace at " << c.level << (c.written ? ": written" : ": not written");
}

class TraceLevels : public Trace, public testing::WithParamInterface<LevelCase> {};

// Each case traces one text and one single-byte dump, and each of them is one line when the level
// is on, so the file holds 2 lines or none. With the setting 4 and the level 7, trace_on is false
// and the file stays empty.
TEST_P(TraceLevels, TextAndDumpAreWrittenExactlyWhenTheLevelIsOn) {
    const LevelCase& c = GetParam();
    to_file(c.max_level);
    EXPECT_EQ(trace_on(c.level), c.written);
    trace(c.level, "text %d", 1);
    const uint8_t bytes[] = {0xAB};
    trace_bytes(c.level, bytes, 1);
    EXPECT_EQ(text_lines(written()).size(), c.written ? 2u : 0u) << written();
}

// A level is written when it lies between 1 and the setting. The pairs stand on both sides of that
// edge, such as setting 2 with levels 2 and 4; under TRACE_ALL level 11 is still written and 12 is
// not.
const LevelCase kLevelCases[] =
    {
        {TRACE_OFF, 1, false},  // the default: nothing
        {1, 1, true},           {1, 2, false},         {2, 1, true},           {2, 2, true},
        {2, 4, false},          {4, 4, true},          {4, 7, false},          {7, 7, true},
        {7, 11, false},         {TRACE_ALL, 11, true}, {TRACE_ALL, 12, false},  // beyond everything in use
        {TRACE_ALL, 0, false},                                                  // level 0 is never a trace level
        {TRACE_ALL, -1, false}, {-5, 1, false},                                 // a negative setting is off
};
INSTANTIATE_TEST_SUITE_P(Cases, TraceLevels, testing::ValuesIn(kLevelCases));

// The loop reaches below level 0 and past TRACE_ALL, since a wrong comparison could show at either
// end. A negative setting reads back as TRACE_OFF, not as the number given.
TEST_F(Trace, IsOffUntilALevelIsSet) {
    EXPECT_EQ(trace_level(), TRACE_OFF);
    for (int level = -1; level <= 20; ++level) EXPECT_FALSE(trace_on(level)) << level;
    trace_set_level(-5);
    EXPECT_EQ(trace_level(), TRACE_OFF);
}

// ---- The form of a line ------------------------------------------------------------

struct FormCase {
    // Becomes part of the test's name, so it must be unique in its table and hold nothing but
    // letters, digits and underscores.
    const char* name;
    int level;
    // Both nullptr and an empty string mean no tag.
    const char* tag;
    const char* text;  // passed through "%s"
    const char* line;  // what is written, without the line end
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class TraceForm : public Trace, public testing::WithParamInterface<FormCase> {};

// The text is an argument and not the format, so a percent sign in it would come out unchanged.
// The whole file is compared, which also catches a second line made by a line end inside the text.
TEST_P(TraceForm, OneLineWithTimeLevelAndText) {
    const FormCase& c = GetParam();
    to_file(TRACE_ALL);
    trace_set_tag(c.tag);
    trace(c.level, "%s", c.text);
    EXPECT_EQ(written(), std::string(c.line) + "\n");
}

// The level is padded to two places, hence two blanks after L4 and one after L11. Line ends around
// the text are dropped, while inside it each CR, LF or tab becomes one blank, so "\r\t" gives two.
// Other control characters become question marks, and in a tag a line end does too. An empty text
// still gives a line.
const FormCase kFormCases[] = {
    {"plain", 4, nullptr, "available= 0", "[    12.345] L4  available= 0"},
    {"two_digit_level", 11, nullptr, "CodeFrame(ASYNC)", "[    12.345] L11 CodeFrame(ASYNC)"},
    {"line_ends_around_go", 4, nullptr, "\n\npre SendCommandBoot_Hamming() BUFF= 0\n\n",
     "[    12.345] L4  pre SendCommandBoot_Hamming() BUFF= 0"},
    {"line_ends_inside_become_blanks", 7, nullptr, "LatencyTimer(2)=> 2\nnext\r\tend",
     "[    12.345] L7  LatencyTimer(2)=> 2 next  end"},
    {"control_characters_become_question_marks", 1, nullptr, "FT_OpenEx(\x1b[2Jx\x7f)",
     "[    12.345] L1  FT_OpenEx(?[2Jx?)"},
    {"tag_after_the_level", 2, "SIM00001", "BOOTLOADER BREAK / END",
     "[    12.345] L2  [SIM00001] BOOTLOADER BREAK / END"},
    {"empty_tag_is_none", 2, "", "x", "[    12.345] L2  x"},
    {"control_characters_in_the_tag", 2, "A\nB", "x", "[    12.345] L2  [A?B] x"},
    {"empty_text", 1, nullptr, "", "[    12.345] L1  "},
};
// Without the name function GoogleTest would number the cases, and a failure would not tell which
// row it came from.
INSTANTIATE_TEST_SUITE_P(Cases, TraceForm, testing::ValuesIn(kFormCases),
                         [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST_F(Trace, FormatsItsArguments) {
    to_file(TRACE_ALL);
    trace(1, "FTDI_getDevNum()= %i | ft_status= %i", 2, 0);
    EXPECT_EQ(written(), "[    12.345] L1  FTDI_getDevNum()= 2 | ft_status= 0\n");
}

// The limit holds for the text and not for the 17 characters in front of it. Of the 5000
// characters 2044 are kept and three dots follow, which makes the 2047 checked here.
TEST_F(Trace, ALongTextIsCutAndSaysSo) {
    to_file(TRACE_ALL);
    const std::string text(5000, 'x');
    trace(1, "%s", text.c_str());
    const std::vector<std::string> lines = text_lines(written());
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "[    12.345] L1  ";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_EQ(lines[0].size(), prefix.size() + 2047);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), "x...");
}

// Microseconds are cut off and not rounded: 7000999 shows as 7.000. A time too long for the 10
// places, such as 1234567.890, widens the field instead of losing digits.
TEST_F(Trace, BeforeARunBeginsTheTimeIsTheClocksOwn) {
    to_file(TRACE_ALL);
    os_virtual_set_us(7000999);
    trace(2, "a");
    os_virtual_set_us(1234567890123ull);
    trace(2, "b");
    EXPECT_EQ(written(), "[     7.000] L2  a\n[1234567.890] L2  b\n");
}

// The start of the run is noted even while tracing is off, so lines switched on later still count
// from it.
TEST_F(Trace, TheTimeCountsFromTheBeginningOfTheRun) {
    ASSERT_TRUE(trace_set_file(path_.c_str()));
    trace_begin_run(0, nullptr);  // at 12.345 s, with tracing still off: no header
    trace_set_level(TRACE_ALL);
    // Still within the millisecond in which the run began, so the time is 0.000. At 13000000 the
    // difference is 13000 - 12345 = 655 ms, shown as 0.655.
    os_virtual_set_us(12345999);
    trace(2, "a");
    os_virtual_set_us(13000000);
    const uint8_t byte = 0x5A;
    trace_bytes(4, &byte, 1);
    trace_reset();  // back to the clock's own count
    // The file is appended to when it is set again, so the two lines from before the reset are
    // still in it.
    to_file(TRACE_ALL);
    trace(2, "b");
    EXPECT_EQ(written(), "[     0.000] L2  a\n[     0.655] L4  1 bytes: 5A\n[    13.000] L2  b\n");
}

// ---- The header of a run -----------------------------------------------------------

// "# run 2025-03-14T09:26:53Z tarvo-flash VERSION": the fixed part of a
// header, read without std::regex (g++ 12 warns falsely on it under the
// sanitizers). The six fields of the time, and the length of the part; 0
// when the line does not begin with it.
size_t header_start(const std::string& line, int fields[6]) {
    static const std::string prefix = "# run ";
    // Built from the version macro, so a new version needs no change here.
    static const std::string suffix = std::string("Z tarvo-flash ") + TARVO_VERSION;
    // "YYYY-MM-DDTHH:MM:SS": digits, and these separators at these places.
    static const std::string shape = "dddd-dd-ddTdd:dd:dd";
    // With a line shorter than the prefix, compare sees the shorter text and reports a difference,
    // so even an empty line is handled here.
    if (line.compare(0, prefix.size(), prefix) != 0) return 0;
    const size_t at = prefix.size();
    // Has to come before the loop, which reads line[at + k] without a check of its own.
    if (line.size() < at + shape.size() + suffix.size()) return 0;
    for (size_t k = 0; k < shape.size(); ++k) {
        const char c = line[at + k];
        // At a 'd' in the shape a digit must stand; at any other place the very character of the
        // shape.
        if (shape[k] == 'd' ? !(c >= '0' && c <= '9') : c != shape[k]) return 0;
    }
    if (line.compare(at + shape.size(), suffix.size(), suffix) != 0) return 0;
    // Offsets of the fields within the shape: "2025-03-14T09:26:53" gives 2025, 3, 14, 9, 26 and
    // 53.
    const size_t starts[6] = {0, 5, 8, 11, 14, 17};
    const size_t lengths[6] = {4, 2, 2, 2, 2, 2};
    // stoi cannot throw here, as the shape check has let only digits through at these places. The
    // fields are filled in only once the whole fixed part has matched.
    for (int f = 0; f < 6; ++f) fields[f] = std::stoi(line.substr(at + starts[f], lengths[f]));
    return at + shape.size() + suffix.size();
}

// The header's calendar time as a time_t, or -1 when the line has none.
std::time_t header_time(const std::string& line) {
    int f[6];
    if (header_start(line, f) == 0) return -1;
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0, so 2025-03 becomes 125 and 2.
    utc.tm_year = f[0] - 1900;
    utc.tm_mon = f[1] - 1;
    utc.tm_mday = f[2];
    utc.tm_hour = f[3];
    utc.tm_min = f[4];
    utc.tm_sec = f[5];
#if defined(_WIN32)
    // Reads the fields as UTC; mktime would take them as local time and be off by the zone's
    // offset.
    return _mkgmtime(&utc);
#else
    return timegm(&utc);
#endif
}

// What follows the fixed part of the header.
std::string after_start(const std::string& line) {
    int f[6];
    const size_t length = header_start(line, f);
    // The text returned starts with "(", which no expected value does, so the comparison fails and
    // its message shows the line that was found.
    if (length == 0) return "(no header: " + line + ")";
    return line.substr(length);
}

// argv holds exactly the arguments of the run, with no null pointer added at the end; a null
// inside it is a case of its own.
struct HeaderCase {
    const char* name;
    std::vector<const char*> argv;
    const char* command;  // what follows "tarvo-flash VERSION:"
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class TraceHeader : public Trace, public testing::WithParamInterface<HeaderCase> {};

// The number of arguments is the size of the vector, so the case without any passes 0 and expects
// nothing after the colon.
TEST_P(TraceHeader, NamesTheRunsCommandLineAsAShellReadsItBack) {
    const HeaderCase& c = GetParam();
    to_file(TRACE_ALL);
    trace_begin_run(static_cast<int>(c.argv.size()), c.argv.data());
    const std::vector<std::string> lines = text_lines(written());
    ASSERT_EQ(lines.size(), 1u) << written();
    EXPECT_EQ(after_start(lines[0]), std::string(":") + c.command);
}

// An argument made only of safe characters stands bare; any other, the empty one too, goes into
// single quotes, and a quote inside becomes '\'' as in 'it'\''s'. Control characters and bytes
// that are not valid UTF-8 give one question mark per byte, so the five bytes of the overlong and
// surrogate case give five. The literals are split because \x9b would take the digits 31 into its
// escape, and because two question marks before a quote are a trigraph where those are still read.
const HeaderCase kHeaderCases[] = {
    {"plain",
     {"tarvo-flash", "--batch", "--trace=4", "--port", "/dev/ttyUSB0", "5"},
     " tarvo-flash --batch --trace=4 --port /dev/ttyUSB0 5"},
    {"every_safe_character", {"a-Z_0@9%+=:,./"}, " a-Z_0@9%+=:,./"},
    {"blank_inside", {"tarvo-flash", "--log=my runs.jsonl"}, " tarvo-flash '--log=my runs.jsonl'"},
    {"empty_argument", {"tarvo-flash", ""}, " tarvo-flash ''"},
    {"single_quote", {"it's"}, " 'it'\\''s'"},
    {"shell_text_stays_text", {"$(reboot);`id`|*"}, " '$(reboot);`id`|*'"},
    {"line_ends_and_escapes", {"a\nb\r\x1b[2J\x7f"}, " 'a?b??[2J?'"},
    {"utf8_is_kept", {"/srv/\xc4\x8dip.bin"}, " '/srv/\xc4\x8dip.bin'"},
    {"c1_control_in_utf8",
     {"\xc2\x9b"
      "31m"},
     " '?"
     "?31m'"},
    {"stray_and_cut_bytes",
     {"\xff\xc4"},
     " '?"
     "?'"},
    {"overlong_and_surrogate",
     {"\xc0\xaf\xed\xa0\x80"},
     " '?"
     "?"
     "?"
     "?"
     "?'"},
    {"no_arguments", {}, ""},
    {"missing_argument_skipped", {"tarvo-flash", nullptr, "5"}, " tarvo-flash 5"},
};
INSTANTIATE_TEST_SUITE_P(Cases, TraceHeader, testing::ValuesIn(kHeaderCases),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// The header takes the real calendar time and not the virtual clock, so the test can only bracket
// it between two readings. Both ends may be equal, as all three are whole seconds.
TEST_F(Trace, AHeaderCarriesTheTimeInUtcAndTheTag) {
    to_file(TRACE_ALL);
    trace_set_tag("FT4A2B1C");
    const char* argv[] = {"tarvo-flash", "5"};
    const std::time_t before = std::time(nullptr);
    trace_begin_run(2, argv);
    const std::time_t after = std::time(nullptr);
    const std::vector<std::string> lines = text_lines(written());
    ASSERT_EQ(lines.size(), 1u);
    const std::time_t at = header_time(lines[0]);
    EXPECT_GE(at, before) << lines[0];
    EXPECT_LE(at, after) << lines[0];
    EXPECT_EQ(after_start(lines[0]), " [FT4A2B1C]: tarvo-flash 5");
}

// Closing the file after each run makes the second one open it again, which must add to it and not
// empty it. Two runs of a header and a line make 4 lines, with headers at 0 and 2.
TEST_F(Trace, EachRunAppendsOneHeaderBeforeItsLines) {
    const char* argv[] = {"tarvo-flash", "--trace=1", "5"};
    for (int run = 0; run < 2; ++run) {
        to_file(1);
        trace_begin_run(3, argv);
        trace(1, "open");
        trace_set_file(nullptr);
    }
    const std::vector<std::string> lines = text_lines(written());
    ASSERT_EQ(lines.size(), 4u) << written();
    for (size_t i : {0u, 2u}) EXPECT_EQ(after_start(lines[i]), ": tarvo-flash --trace=1 5");
    // The virtual clock does not move between trace_begin_run and the trace, so both lines show
    // 0.000.
    for (size_t i : {1u, 3u}) EXPECT_EQ(lines[i], "[     0.000] L1  open");
}

TEST_F(Trace, NoHeaderWhileTracingIsOffOrGoesToStandardError) {
    const char* argv[] = {"tarvo-flash", "5"};
    ASSERT_TRUE(trace_set_file(path_.c_str()));
    trace_begin_run(2, argv);  // level off
    EXPECT_EQ(written(), "");
    // To standard error: the file is not the destination; nothing is added to it.
    trace_set_file(nullptr);
    // Tracing is now on, so only the destination can keep the header out of the scratch file.
    trace_set_level(TRACE_ALL);
    trace_begin_run(2, argv);
    EXPECT_EQ(written(), "");
}

TEST_F(Trace, ALongCommandLineIsCutAndSaysSo) {
    to_file(TRACE_ALL);
    const std::string image = "--image=" + std::string(3000, 'x');
    // A two-byte character across the cut must not be split.
    std::string wide;
    // 1500 characters of two bytes each, 3000 bytes in all, so the cut falls among them.
    for (int i = 0; i < 1500; ++i) wide += "\xc4\x8d";
    for (const std::string& argument : {image, wide}) {
        // The file is closed before it is removed, since Windows may refuse to delete an open one.
        // Each argument then starts with a fresh file and finds exactly one line in it.
        trace_set_file(nullptr);
        std::remove(path_.c_str());
        to_file(TRACE_ALL);
        const char* argv[] = {"tarvo-flash", argument.c_str(), "5"};
        trace_begin_run(3, argv);
        const std::vector<std::string> lines = text_lines(written());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_LE(lines[0].size(), TRACE_HEADER_MAX);
        // A cut moved back to the start of a character leaves the line a little short of the
        // limit, so up to 4 bytes less are accepted.
        EXPECT_GE(lines[0].size(), TRACE_HEADER_MAX - 4);
        EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "...");
        const std::string before_dots = lines[0].substr(0, lines[0].size() - 3);
        // 0xC4 is the first byte of the two-byte character; if it stood last before the dots, its
        // second byte would have been cut away.
        EXPECT_NE(static_cast<unsigned char>(before_dots.back()), 0xC4) << "a character cut in two";
    }
}

// ---- Byte dumps --------------------------------------------------------------------

struct DumpCase {
    const char* name;
    uint32_t count;
    std::vector<std::string> lines;  // after "[    12.345] L4  "; bytes are 0, 1, 2, ...
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class TraceDump : public Trace, public testing::WithParamInterface<DumpCase> {};

// Gives " XX" for each number from the first up to, but not including, the last. Only the low byte
// counts, so 256 to 511 read 00 to FF again, as the bytes in the test do. The buffer holds a
// blank, two digits and the NUL.
std::string counting_hex(uint32_t from, uint32_t to) {
    std::string s;
    char b[4];
    for (uint32_t i = from; i < to; ++i) {
        std::snprintf(b, sizeof b, " %02X", i & 0xFF);
        s += b;
    }
    return s;
}

TEST_P(TraceDump, HexOnWholeLines) {
    const DumpCase& c = GetParam();
    to_file(TRACE_ALL);
    std::vector<uint8_t> bytes(c.count);
    for (uint32_t i = 0; i < c.count; ++i) bytes[i] = static_cast<uint8_t>(i);
    // For the case of no bytes the vector's pointer may be null, and a line "0 bytes:" is expected
    // all the same.
    trace_bytes(4, bytes.data(), c.count);
    std::string expected;
    for (const std::string& line : c.lines) expected += "[    12.345] L4  " + line + "\n";
    EXPECT_EQ(written(), expected);
}

// A line takes 256 bytes. 600 bytes make three lines of 256, 256 and 88; the first gives the
// total, the others the offset of their first byte.
const DumpCase kDumpCases[] = {
    {"none", 0, {"0 bytes:"}},
    {"seven", 7, {"7 bytes:" + counting_hex(0, 7)}},
    {"a_packet", 68, {"68 bytes:" + counting_hex(0, 68)}},
    {"one_full_line", 256, {"256 bytes:" + counting_hex(0, 256)}},
    {"continued",
     600,
     {"600 bytes:" + counting_hex(0, 256), "  +256:" + counting_hex(256, 512), "  +512:" + counting_hex(512, 600)}},
};
INSTANTIATE_TEST_SUITE_P(Cases, TraceDump, testing::ValuesIn(kDumpCases),
                         [](const testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

// A null pointer with a count, or a null format, drops the whole line; not even its time and level
// are written.
TEST_F(Trace, ADumpOfMissingBytesWritesNothing) {
    to_file(TRACE_ALL);
    trace_bytes(4, nullptr, 5);
    trace(4, nullptr);
    EXPECT_EQ(written(), "");
}

// ---- Destinations -------------------------------------------------------------------

// Text with every CR removed (standard error in text mode on Windows writes CR LF).
std::string without_cr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TEST_F(Trace, StandardErrorIsTheDefaultDestination) {
    // Standard error goes to the scratch file for the length of the test.
    constexpr int STANDARD_ERROR = 2;
    // What is still buffered for the real standard error must go out before the descriptor
    // changes, or it would land in the scratch file.
    std::fflush(stderr);
    const int saved = dup(STANDARD_ERROR);
    std::FILE* scratch = std::fopen(path_.c_str(), "w");
    ASSERT_NE(scratch, nullptr);
    // The switch is made on the descriptor itself, so it catches output whether it goes through
    // stderr or straight to the descriptor.
    dup2(fileno(scratch), STANDARD_ERROR);
    trace_set_level(2);
    trace(2, "to stderr %s", "ok");
    // Must come before the descriptor is put back, or buffered text would go to the real standard
    // error and be missing from the file.
    std::fflush(stderr);
    dup2(saved, STANDARD_ERROR);
    close(saved);
    std::fclose(scratch);
    EXPECT_EQ(without_cr(written()), "[    12.345] L2  to stderr ok\n");
}

TEST_F(Trace, AFileIsAppendedToAndCreatedWhenMissing) {
    { std::ofstream(path_, std::ios::binary) << "earlier line\n"; }
    to_file(TRACE_ALL);
    trace(1, "one");
    EXPECT_EQ(written(), "earlier line\n[    12.345] L1  one\n");

    // A name that does not exist yet, so setting it has to create the file.
    const std::string fresh = path_ + ".new";
    ASSERT_TRUE(trace_set_file(fresh.c_str()));
    trace(1, "two");
    ASSERT_TRUE(trace_set_file(nullptr));  // closes it
    EXPECT_EQ(read_text_file(fresh), "[    12.345] L1  two\n");
    std::remove(fresh.c_str());
    EXPECT_EQ(written(), "earlier line\n[    12.345] L1  one\n");  // the old file no longer written
}

// If a failed call let go of the old file, "still here" would be missing from it.
TEST_F(Trace, AFileThatCannotBeOpenedLeavesTheDestinationAsItWas) {
    to_file(TRACE_ALL);
    std::string error;
    EXPECT_FALSE(trace_set_file("/nonexistent-directory/trace.txt", &error));
    EXPECT_FALSE(error.empty());
    trace(1, "still here");
    EXPECT_EQ(written(), "[    12.345] L1  still here\n");
}

// Switching off keeps the destination: once the level is 1 again, the next line goes to the same
// file with no new call to trace_set_file.
TEST_F(Trace, SwitchingOffStopsWritingAtOnce) {
    to_file(4);
    trace(4, "on");
    trace_set_level(TRACE_OFF);
    trace(1, "off");
    trace_set_level(1);
    trace(1, "on again");
    EXPECT_EQ(written(), "[    12.345] L4  on\n[    12.345] L1  on again\n");
}

// ---- Whole lines from several writers ----------------------------------------------

// A line as write_lines makes them, whole: "[  12.345] L4  [wN] " (the tag
// only from several processes), then either "writer W line I xxx..." or a
// dump "N bytes: XX XX ...".
bool is_whole_line(const std::string& line) {
    // The position up to which the line has been matched. It never passes the end of the line, so
    // compare below cannot throw.
    size_t at = 0;
    // Moves on only when the text matches, so an optional part such as the tag can be tried
    // without losing the place.
    const auto take = [&](const std::string& text) {
        if (line.compare(at, text.size(), text) != 0) return false;
        at += text.size();
        return true;
    };
    // Wants at least one digit, whereas blanks below also accepts none.
    const auto digits = [&]() {
        const size_t from = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
        return at > from;
    };
    const auto blanks = [&]() {
        while (at < line.size() && line[at] == ' ') ++at;
    };
    if (!take("[")) return false;
    blanks();
    if (!digits() || !take(".") || !digits() || !take("] L") || !digits()) return false;
    blanks();
    if (take("[w")) {
        if (!digits() || !take("] ")) return false;
    }
    if (take("writer ")) {
        if (!digits() || !take(" line ") || !digits() || !take(" x")) return false;
        while (at < line.size() && line[at] == 'x') ++at;
        // Anything after the run of x means that another line has broken in.
        return at == line.size();
    }
    if (!digits() || !take(" bytes:")) return false;
    while (at < line.size()) {
        // Room for two more characters is checked before either is read, so a dump cut after one
        // digit fails instead of reading past the end.
        if (!take(" ") || at + 2 > line.size() || !std::isxdigit(static_cast<unsigned char>(line[at])) ||
            !std::isxdigit(static_cast<unsigned char>(line[at + 1]))) {
            return false;
        }
        at += 2;
    }
    return true;
}

// Each round writes exactly two lines, which the expected counts rely on: the filler has 1 to 900
// characters, well below the cut, and a dump has 1 to 200 bytes, less than one full line. The
// lengths vary from round to round: 1, 38, 75 and so on for the filler.
void write_lines(int writer, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string filler(static_cast<size_t>(1 + (i * 37) % 900), 'x');
        trace(4, "writer %d line %d %s", writer, i, filler.c_str());
        std::vector<uint8_t> bytes(static_cast<size_t>(1 + (i * 11) % 200), static_cast<uint8_t>(writer));
        trace_bytes(4, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
}

// The count shows lines that are lost or merged. Broken lines are added up first, so a bad run
// gives one failure and not thousands.
void expect_whole_lines(const std::string& text, size_t expected_lines) {
    const std::vector<std::string> lines = text_lines(text);
    EXPECT_EQ(lines.size(), expected_lines);
    size_t broken = 0;
    for (const std::string& line : lines) broken += is_whole_line(line) ? 0 : 1;
    EXPECT_EQ(broken, 0u);
}

// The check below must see a line that another has broken into.
TEST(TraceLineCheck, TellsWholeLinesFromBrokenOnes) {
    EXPECT_TRUE(is_whole_line("[    12.345] L4  writer 1 line 22 xxx"));
    EXPECT_TRUE(is_whole_line("[    12.345] L4  [w2] 3 bytes: 01 02 FF"));
    // The broken lines have, in turn, another line started inside the x run, a dump cut within a
    // byte, no beginning, and no end.
    EXPECT_FALSE(is_whole_line("[    12.345] L4  writer 1 line 22 xx[    12.345] L4  3 bytes: 01 02 FF"));
    EXPECT_FALSE(is_whole_line("[    12.345] L4  3 bytes: 01 0"));
    EXPECT_FALSE(is_whole_line("2 bytes: 01 02"));
    EXPECT_FALSE(is_whole_line("[    12.345] L4  writer 1 line"));
}

TEST_F(Trace, LinesOfSeveralThreadsNeverInterleave) {
    to_file(TRACE_ALL);
    constexpr int WRITERS = 4, LINES = 400;
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) threads.emplace_back(write_lines, w, LINES);
    for (std::thread& t : threads) t.join();
    // 4 writers with 400 rounds of two lines each: 3200 lines.
    expect_whole_lines(written(), WRITERS * LINES * 2);
}

// Rounds per process and not lines: 3 writers make 3 * 300 * 2 = 1800 lines.
constexpr int PROCESS_LINES = 300;

// This test executable started again as one of several writers (see main).
int writer_main(const char* path, int writer) {
    // Holds one digit, so the writer's number must be 0 to 9; the result, such as "w2", is the tag
    // is_whole_line looks for.
    const char tag[] = {'w', static_cast<char>('0' + writer), '\0'};
    trace_set_tag(tag);
    // The test sees this as the child's exit code, which it expects to be 0.
    if (!trace_set_file(path)) return 1;
    trace_set_level(TRACE_ALL);
    write_lines(writer, PROCESS_LINES);
    return 0;
}

TEST_F(Trace, LinesOfSeveralProcessesAppendingToOneFileNeverInterleave) {
    constexpr int WRITERS = 3;
    std::vector<OsChildRun> runs(WRITERS);
    // These three, after the programme's own name, are the four arguments main checks for.
    for (int w = 0; w < WRITERS; ++w) runs[static_cast<size_t>(w)].args = {"trace-writer", path_, std::to_string(w)};
    os_run_self_children(runs, 120000);
    for (const OsChildRun& run : runs) {
        EXPECT_TRUE(run.started) << run.start_error;
        EXPECT_EQ(run.exit_code, 0);
    }
    expect_whole_lines(written(), WRITERS * PROCESS_LINES * 2);
}

// ---- Nothing is formatted while off --------------------------------------------------

// The frame codec names the frame type and command in its level-11 trace; the
// name functions keep their text in a buffer of their own, so a name made
// for a trace shows there.
TEST_F(Trace, TheFrameCodecMakesNoNamesWhileItsLevelIsOff) {
    const uint8_t data[HAMMING_DATA_SIZE] = {0x1D, 5, 0, 0, 0, 0, 0, 0};
    uint8_t frame[HAMMING_FRAME_SIZE];

    // The pointer leads into the name function's own buffer and the string keeps a copy of its
    // text, so a later name shows as a difference between the two.
    const char* buffer = TypeByteName(0xEE);  // no frame type: a text no frame gives
    const std::string before = buffer;
    to_file(TRACE_ALL - 1);  // everything but the frames
    CodeFrame(data, frame);
    EXPECT_EQ(std::string(buffer), before);
    EXPECT_EQ(written(), "");

    to_file(TRACE_ALL);
    CodeFrame(data, frame);
    // Shows that the check above means something: with the level on, the same call does change the
    // buffer.
    EXPECT_NE(std::string(buffer), before);
    EXPECT_NE(written().find("CodeFrame("), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before GoogleTest starts, so that a child only writes its lines and does not run
    // the tests, which would start further children.
    if (argc == 4 && std::strcmp(argv[1], "trace-writer") == 0) return writer_main(argv[2], std::atoi(argv[3]));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
