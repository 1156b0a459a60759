// The command line of the option form: which command lines are the classic
// form, and how the option form is read or refused. Each accepted command
// line is compared as a one-line summary of what it asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/option_table.h"
#include "app/cli/options.h"

namespace {

// Builds the one-line form the tables below compare. The fields come out in the fixed order of
// this function, not in the order they were given, so "--batch 9 --hw-reset" reads "flash
// address=9 hw-reset batch". A field at its default adds nothing. A new field of RunOptions needs
// a line here, or the Accepted cases cannot see whether it was read.
std::string summary(const RunOptions& o) {
    std::string s;
    switch (o.action) {
        case Action::flash: s = "flash"; break;
        case Action::help: s = "help"; break;
        case Action::version: s = "version"; break;
        case Action::list: s = "list"; break;
    }
    // The test is for an address being present, not for its value: address 0 is a real unit and
    // shows as "address=0", while no address at all adds nothing.
    if (o.unit_address) s += " address=" + std::to_string(*o.unit_address);
    // The choices are written in the order they are stored, so a case with '--serial A --serial=B'
    // also checks that the order of the command line is kept.
    for (const AdapterChoice& a : o.adapters) {
        switch (a.by) {
            case AdapterBy::serial: s += " serial=" + a.text; break;
            case AdapterBy::description: s += " description=" + a.text; break;
            case AdapterBy::port: s += " port=" + a.text; break;
            // The number is printed here, not the text, so '--index=007' shows as "index=7".
            case AdapterBy::index: s += " index=" + std::to_string(a.index); break;
            case AdapterBy::location: s += " location=" + a.text; break;
            case AdapterBy::first_that_opens: s += " first"; break;
        }
    }
    if (!o.image_path.empty()) s += " image=" + o.image_path;
    if (o.hw_reset) s += " hw-reset";
    if (o.batch) s += " batch";
    if (o.json) s += " json";
    // Zero can stand for "no deadline" because the parser refuses '--deadline=0'; the smallest
    // deadline it takes is 0.001 s, which is 1 ms.
    if (o.deadline_ms != 0) s += " deadline_ms=" + std::to_string(o.deadline_ms);
    if (!o.log_path.empty()) s += " log=" + o.log_path;
    if (o.all_adapters) s += " all";
    // Level 0 means no trace. It cannot be mistaken for a given level, as '--trace' takes only 1
    // to 11 and a bare '--trace' gives 11.
    if (o.trace_level != 0) s += " trace=" + std::to_string(o.trace_level);
    if (!o.trace_path.empty()) s += " trace_file=" + o.trace_path;
    if (!o.record_path.empty()) s += " record=" + o.record_path;
    if (!o.slots_path.empty()) s += " slots=" + o.slots_path;
    // A tag is written even when its value is empty: '--tag=note=' shows as "tag[note]=". The
    // brackets keep the key apart from a value that may itself hold an equals sign.
    for (const RecordTag& t : o.tags) s += " tag[" + t.key + "]=" + t.value;
    if (!o.expect_sha256.empty()) s += " sha256=" + o.expect_sha256;
    if (!o.job_path.empty()) s += " job=" + o.job_path;
    if (!o.gang_id.empty()) s += " gang_id=" + o.gang_id;
    if (!o.slot_name.empty()) s += " slot=" + o.slot_name;
    if (!o.session_id.empty()) s += " session_id=" + o.session_id;
    // The flag decides, not the time, because a bare '--wait' is a request too, with wait_ms 0 and
    // no end. Testing wait_ms instead would hide that case.
    if (o.wait) s += " wait_ms=" + std::to_string(o.wait_ms);
    if (o.station) s += o.station_plug ? " station=plug" : " station";
    // An empty address is a valid request: '--station --serve' shows as "serve=" with nothing
    // after it. That is why the flag is tested here and not the text.
    if (o.serve) s += " serve=" + o.serve_address;
    if (!o.serve_token_path.empty()) s += " serve_token=" + o.serve_token_path;
    // Only the two choices that differ from the default are written, so '--color=auto' gives the
    // same summary as no '--color' at all.
    if (o.color == ColorWhen::always) s += " color=always";
    if (o.color == ColorWhen::never) s += " color=never";
    // gang() is asked of the options as a whole, so the accepted cases also check what counts as
    // several units: two or more serials or locations, '--all', or '--slots' even when it stands
    // alone. A single '--location' does not count.
    if (o.gang()) s += " (gang)";
    return s;
}

// Reads a list of arguments as main would get it, with the program's name put in front as argv[0].
// The array holds pointers into the strings of args, so these must stay unchanged until the call
// returns. Unlike the argv of main, no null pointer follows the last argument: the count passed
// along is the only end.
ParsedCommandLine parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"tarvo-flash"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// ---- which form ---------------------------------------------------------

// What a command line is: the classic form, or the option form, where it
// asks for help or the version, flashes, or is refused as a usage error.
enum class Kind { classic, help, version, flash, usage_error };

// One command line, without the program's name, and the kind it must turn out to be.
struct FormCase {
    std::vector<std::string> args;
    Kind kind;
};

// GoogleTest finds this function through the parameter's type, so it has to stay in the same
// namespace as FormCase. Each argument is quoted, which makes an empty one or the blanks of "  +7"
// visible in a failure message.
void PrintTo(const FormCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << '"' << a << "\" ";
}

class Form : public testing::TestWithParam<FormCase> {};

// Classifies in two steps. is_classic_command_line is asked first, and only a command line it
// turns down goes to parse_command_line, whose result then tells the kinds of the option form
// apart.
TEST_P(Form, OnlyACommandLineThatAsksForNothingButAnAddressIsClassic) {
    std::vector<const char*> argv{"tarvo-flash"};
    for (const std::string& a : GetParam().args) argv.push_back(a.c_str());
    const int argc = static_cast<int>(argv.size());
    Kind kind = Kind::classic;
    if (!is_classic_command_line(argc, argv.data())) {
        const ParsedCommandLine parsed = parse_command_line(argc, argv.data());
        // Failure is checked first, so the action of a refused command line is not looked at.
        // Whatever is neither help nor version counts as flash, and that would include '--list': a
        // case with it would need a kind of its own here.
        kind = !parsed.ok                                 ? Kind::usage_error
               : parsed.options.action == Action::help    ? Kind::help
               : parsed.options.action == Action::version ? Kind::version
                                                          : Kind::flash;
    }
    EXPECT_EQ(kind, GetParam().kind);
}

// The pairs of cases mark the border between the forms. "70000" alone is classic, but "--batch
// 70000" is refused because the option form checks the range. "-3" is classic since a dash before
// digits is a number, while "-batch" and "--5" are taken as options. "5 --" asks for nothing more
// than "5" does, yet the double dash alone makes it the option form.
INSTANTIATE_TEST_SUITE_P(
    Table, Form,
    testing::Values(
        // the classic form, as it always was
        FormCase{{}, Kind::classic}, FormCase{{"5"}, Kind::classic}, FormCase{{"-3"}, Kind::classic},
        FormCase{{"12abc"}, Kind::classic}, FormCase{{"abc"}, Kind::classic}, FormCase{{"  +7"}, Kind::classic},
        FormCase{{"-"}, Kind::classic}, FormCase{{""}, Kind::classic}, FormCase{{"70000"}, Kind::classic},
        FormCase{{"5", "anything"}, Kind::classic}, FormCase{{"5", "-3"}, Kind::classic},
        // an option anywhere makes the option form
        FormCase{{"5", "--batch"}, Kind::flash}, FormCase{{"--batch", "5"}, Kind::flash},
        FormCase{{"5", "--"}, Kind::flash}, FormCase{{"--help"}, Kind::help}, FormCase{{"--5"}, Kind::usage_error},
        // requests for help and the version, wherever they stand
        FormCase{{"-h"}, Kind::help}, FormCase{{"-?"}, Kind::help}, FormCase{{"/?"}, Kind::help},
        FormCase{{"-help"}, Kind::help}, FormCase{{"5", "-h"}, Kind::help}, FormCase{{"-V"}, Kind::version},
        FormCase{{"-V", "-h"}, Kind::help},
        // any other short option is unknown
        FormCase{{"-x"}, Kind::usage_error}, FormCase{{"-v"}, Kind::usage_error},
        FormCase{{"5", "-batch"}, Kind::usage_error}, FormCase{{"-hx"}, Kind::usage_error},
        // the option form's address is a unit's: 0 to 65535
        FormCase{{"--batch", "70000"}, Kind::usage_error}, FormCase{{"--batch", "--", "-3"}, Kind::usage_error},
        FormCase{{"--batch", "65535"}, Kind::flash}));

// ---- accepted command lines -------------------------------------------

struct ValidCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // The text that summary() must give for these arguments, with the fields in the order of that
    // function and not in the order of args.
    const char* summary;
};

void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

class Accepted : public testing::TestWithParam<ValidCase> {};

// A refused command line ends the test at the ASSERT and prints the parser's own reason; its
// options would say nothing useful. EXPECT_EQ compares the contents of the text here, since one
// side is a std::string.
TEST_P(Accepted, ReadsAsExpected) {
    const ParsedCommandLine parsed = parse(GetParam().args);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(summary(parsed.options), GetParam().summary);
}

// Some values change on the way. Seconds become milliseconds, so 2.5 gives 2500 and 0.001 gives 1,
// and a hash is stored in lower case. '--trace' and '--wait' take a value only after an equals
// sign: in "--trace 4" the 4 is the unit address and the level is 11. A tag is split at its first
// equals sign, so "wo=WO-7=b" has the key "wo" and the value "WO-7=b". Of help, version and list,
// help wins over version and version over list, wherever they stand.
const ValidCase kValid[] = {
    {"flag_only", {"--batch"}, "flash batch"},
    {"address_with_equals", {"--address=5"}, "flash address=5"},
    {"address_as_next_argument", {"--address", "5"}, "flash address=5"},
    {"address_blanks_and_sign", {"--address", "  +7"}, "flash address=7"},
    {"address_range_ends", {"--address=65535"}, "flash address=65535"},
    {"address_zero", {"--address=0"}, "flash address=0"},
    {"address_after_the_options", {"5", "--batch", "--log=r.jsonl"}, "flash address=5 batch log=r.jsonl"},
    {"positional_address", {"--batch", "12"}, "flash address=12 batch"},
    {"positional_before_options", {"--batch", "9", "--hw-reset"}, "flash address=9 hw-reset batch"},
    {"double_dash_ends_options", {"--batch", "--", "3"}, "flash address=3 batch"},
    {"double_dash_first", {"--", "4"}, "flash address=4"},
    {"serial", {"--serial", "FT123456A"}, "flash serial=FT123456A"},
    {"serial_value_with_dashes_after_equals", {"--serial=--odd"}, "flash serial=--odd"},
    {"description_with_blanks", {"--description", "USB Serial Cable"}, "flash description=USB Serial Cable"},
    {"port", {"--port=/dev/ttyUSB0"}, "flash port=/dev/ttyUSB0"},
    {"index", {"--index", "2"}, "flash index=2"},
    {"index_zero", {"--index=0"}, "flash index=0"},
    {"index_with_leading_zeros", {"--index=007"}, "flash index=7"},
    {"everything",
     {"--image", "rel.bin", "--hw-reset", "--deadline", "2.5", "--log", "runs.jsonl", "--batch", "--serial", "S1", "9"},
     "flash address=9 serial=S1 image=rel.bin hw-reset batch deadline_ms=2500 log=runs.jsonl"},
    {"deadline_whole", {"--deadline=90"}, "flash deadline_ms=90000"},
    {"deadline_smallest", {"--deadline=0.001"}, "flash deadline_ms=1"},
    {"deadline_largest", {"--deadline=86400"}, "flash deadline_ms=86400000"},
    {"flag_twice", {"--batch", "--batch"}, "flash batch"},
    {"help_wins_over_the_rest", {"--serial", "X", "--help", "--image", "a"}, "help serial=X image=a"},
    {"help_wins_over_version", {"--version", "--help"}, "help"},
    {"version_wins_over_list", {"--list", "--version"}, "version"},
    {"list", {"--list"}, "list"},
    {"list_in_batch", {"--list", "--batch"}, "list batch"},
    // colour: not a flashing option, so --list takes it too
    {"color_always", {"--color=always", "5"}, "flash address=5 color=always"},
    {"color_never_as_next_argument", {"--color", "never"}, "flash color=never"},
    {"color_auto_is_the_default", {"--color=auto"}, "flash"},
    {"list_with_color", {"--list", "--color=never"}, "list color=never"},
    // several units at once
    {"serial_twice", {"--serial", "A", "--serial=B", "5"}, "flash address=5 serial=A serial=B (gang)"},
    {"serial_three_times", {"--serial=A", "--serial=B", "--serial=C"}, "flash serial=A serial=B serial=C (gang)"},
    {"all", {"--all", "--batch"}, "flash batch all (gang)"},
    {"all_with_everything_else",
     {"--all", "--image", "rel.bin", "--hw-reset", "--deadline=60", "--log=runs.jsonl", "--trace=2", "7"},
     "flash address=7 image=rel.bin hw-reset deadline_ms=60000 log=runs.jsonl all trace=2 (gang)"},
    {"all_twice", {"--all", "--all"}, "flash all (gang)"},
    // traces
    {"trace_bare", {"--trace"}, "flash trace=11"},
    {"trace_lowest", {"--trace=1"}, "flash trace=1"},
    {"trace_highest", {"--trace=11"}, "flash trace=11"},
    {"trace_bare_then_address", {"--trace", "4"}, "flash address=4 trace=11"},
    {"trace_file", {"--trace=2", "--trace-file", "t.log"}, "flash trace=2 trace_file=t.log"},
    {"trace_file_before_trace", {"--trace-file=t.log", "--trace"}, "flash trace=11 trace_file=t.log"},
    {"trace_of_a_list", {"--list", "--trace=1"}, "list trace=1"},
    // adapters by their USB place, slot maps
    {"location", {"--location=1-3.2"}, "flash location=1-3.2"},
    {"location_of_an_interface", {"--location", "1-3.2:1.1"}, "flash location=1-3.2:1.1"},
    {"location_twice", {"--location=1-1", "--location=1-2", "5"}, "flash address=5 location=1-1 location=1-2 (gang)"},
    {"location_and_serial", {"--serial=A", "--location=1-2"}, "flash serial=A location=1-2 (gang)"},
    {"slots", {"--slots=line3.slots", "--batch"}, "flash batch slots=line3.slots (gang)"},
    // the record's tags and the image's hash
    {"tags_in_order",
     {"--tag", "operator=Ana", "--tag=wo=WO-7=b", "--tag=note="},
     "flash tag[operator]=Ana tag[wo]=WO-7=b tag[note]="},
    {"tag_key_of_every_kind", {"--tag=Board_serial.v-2=SN 1"}, "flash tag[Board_serial.v-2]=SN 1"},
    {"sha256_in_either_case",
     {"--expect-sha256=ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789"},
     "flash sha256=abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"},
    {"job", {"--job=line3.json", "--batch"}, "flash batch job=line3.json"},
    {"wait_without_end", {"--wait"}, "flash wait_ms=0"},
    {"wait_seconds", {"--wait=2.5", "--serial=A"}, "flash serial=A wait_ms=2500"},
    {"wait_value_only_after_equals", {"--wait", "5"}, "flash address=5 wait_ms=0"},
    {"station_by_enter", {"--station", "--slots=line.slots"}, "flash slots=line.slots station (gang)"},
    {"station_by_plug", {"--station=plug", "--location=1-1.2"}, "flash location=1-1.2 station=plug"},
    {"station_served", {"--station", "--serve"}, "flash station serve="},
    {"station_served_at",
     {"--station", "--serve=[::]:9000", "--serve-token-file", "line.token"},
     "flash station serve=[::]:9000 serve_token=line.token"},
    {"gang_served", {"--all", "--serve=:8080"}, "flash all serve=:8080 (gang)"},
    {"session_id",
     {"--session-id=0123abcd-0000-4000-8000-00000000beef"},
     "flash session_id=0123abcd-0000-4000-8000-00000000beef"},
    {"json_events", {"--json", "--all", "5"}, "flash address=5 json all (gang)"},
};
// The last argument turns a case into its test name, so a single case can be picked with a filter,
// as Table/Accepted.ReadsAsExpected/flag_only. Without it the cases would only be numbered, and
// the numbers would move with each insertion.
INSTANTIATE_TEST_SUITE_P(Table, Accepted, testing::ValuesIn(kValid),
                         [](const testing::TestParamInfo<ValidCase>& info) { return std::string(info.param.name); });

// ---- refused command lines --------------------------------------------

struct RefusedCase {
    // The last part of the test's name, under the same rule as in ValidCase. It has to be unique
    // only within its own table, since each table below is instantiated with a prefix of its own.
    const char* name;
    std::vector<std::string> args;
    // A std::string and not a plain pointer, because some reasons are put together from repeated
    // characters, such as the tag key of 33 letters.
    std::string error;  // the whole reason given
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<RefusedCase> {};

// Both checks are EXPECTs, so when the parser accepts a line it should refuse, or gives another
// reason, the comparison of the texts is still reported. The text has to match in full: a change
// in the wording of a message means a change in these tables.
TEST_P(Refused, SaysWhy) {
    const ParsedCommandLine parsed = parse(GetParam().args);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error, GetParam().error);
}

// Which option a message names first is part of the rule. Two adapter choices are named in the
// order given, but '--list' comes first whatever the order: "--image=a --list" gives "'--list'
// cannot be combined with '--image'". '--all' comes first in the same way against a single adapter
// choice. Repeating '--serial' or '--location' is allowed with different values, so there the
// message names the repeated value and not the option. For most other options that take a value, a
// second one is refused even if the first was bare, as in "--trace --trace=2".
const RefusedCase kConflicting[] = {
    {"address_twice_positional_and_option",
     {"--address=5", "6"},
     "the unit address is given twice: as ADDRESS and with '--address'"},
    {"address_option_twice", {"--address", "5", "--address", "6"}, "option '--address' is given twice"},
    {"two_positionals", {"--batch", "5", "6"}, "unexpected argument '6': the unit address is already given"},
    {"serial_and_port",
     {"--serial", "A", "--port", "/dev/ttyUSB0"},
     "one adapter per run: '--serial' and '--port' both choose one (several at once are named with '--serial', "
     "'--location', '--slots' or '--all')"},
    {"index_and_description",
     {"--index=1", "--description=X"},
     "one adapter per run: '--index' and '--description' both choose one (several at once are named with "
     "'--serial', '--location', '--slots' or '--all')"},
    {"port_twice",
     {"--port=/dev/ttyUSB0", "--port=/dev/ttyUSB1"},
     "one adapter per run: '--port' and '--port' both choose one (several at once are named with '--serial', "
     "'--location', '--slots' or '--all')"},
    {"serials_then_index",
     {"--serial=A", "--serial=B", "--index=2"},
     "one adapter per run: '--serial' and '--index' both choose one (several at once are named with '--serial', "
     "'--location', '--slots' or '--all')"},
    {"same_serial_twice", {"--serial", "A", "--serial", "A"}, "serial number 'A' is given twice"},
    {"all_with_port", {"--all", "--port", "/dev/ttyUSB0"}, "'--all' cannot be combined with '--port'"},
    {"all_with_serial", {"--serial=A", "--all"}, "'--all' cannot be combined with '--serial'"},
    {"all_with_index", {"--all", "--index=0"}, "'--all' cannot be combined with '--index'"},
    {"all_with_description", {"--all", "--description=X"}, "'--all' cannot be combined with '--description'"},
    {"list_with_all", {"--list", "--all"}, "'--list' cannot be combined with '--all'"},
    {"trace_twice", {"--trace", "--trace=2"}, "option '--trace' is given twice"},
    {"trace_file_twice", {"--trace", "--trace-file=a", "--trace-file=b"}, "option '--trace-file' is given twice"},
    {"trace_file_without_trace", {"--trace-file=t.log", "5"}, "'--trace-file' needs '--trace'"},
    {"image_twice", {"--image", "a", "--image", "b"}, "option '--image' is given twice"},
    {"deadline_twice", {"--deadline", "1", "--deadline", "2"}, "option '--deadline' is given twice"},
    {"log_twice", {"--log", "a", "--log=b"}, "option '--log' is given twice"},
    {"list_with_serial", {"--list", "--serial", "A"}, "'--list' cannot be combined with '--serial'"},
    {"list_with_address", {"--list", "5"}, "'--list' cannot be combined with ADDRESS"},
    {"list_with_image", {"--image=a", "--list"}, "'--list' cannot be combined with '--image'"},
    {"list_with_log", {"--list", "--log", "x"}, "'--list' cannot be combined with '--log'"},
    {"list_with_slots", {"--list", "--slots=s"}, "'--list' cannot be combined with '--slots'"},
    {"list_with_job", {"--job=j.json", "--list"}, "'--list' cannot be combined with '--job'"},
    {"list_with_json", {"--list", "--json"}, "'--list' cannot be combined with '--json'"},
    {"list_with_location", {"--list", "--location=1-1"}, "'--list' cannot be combined with '--location'"},
    {"same_location_twice", {"--location=1-1", "--location=1-1"}, "USB place '1-1' is given twice"},
    {"location_and_port",
     {"--location=1-1", "--port=/dev/ttyUSB0"},
     "one adapter per run: '--location' and '--port' both choose one (several at once are named with '--serial', "
     "'--location', '--slots' or '--all')"},
    {"slots_with_serial", {"--serial=A", "--slots=s"}, "'--slots' cannot be combined with '--serial'"},
    {"slots_with_location", {"--slots=s", "--location=1-1"}, "'--slots' cannot be combined with '--location'"},
    {"slots_with_all", {"--slots=s", "--all"}, "'--slots' cannot be combined with '--all'"},
    {"slots_twice", {"--slots=s", "--slots=t"}, "option '--slots' is given twice"},
    {"tag_twice", {"--tag=op=a", "--tag=op=b"}, "tag 'op' is given twice"},
    {"sha256_twice",
     {"--expect-sha256=" + std::string(64, 'a'), "--expect-sha256=" + std::string(64, 'b')},
     "option '--expect-sha256' is given twice"},
    {"job_twice", {"--job=a", "--job=b"}, "option '--job' is given twice"},
};
// The four tables of refusals all run through the one test SaysWhy. The first argument here is the
// prefix that keeps their test names apart, and it must differ between the instantiations.
INSTANTIATE_TEST_SUITE_P(Conflicting, Refused, testing::ValuesIn(kConflicting),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The cases sit just outside each limit. The texts differ in strictness: an address may have
// leading blanks and a sign but no trailing blank, while an adapter index and a trace level take
// digits alone, so "+1" and "+2" are refused. A deadline has at most three decimals, and digits on
// both sides of the point. The longest tag key has 1 + 31 = 32 characters, so 33 are refused. "0x"
// with 62 digits has the right length of 64 and fails on the "x". The numbers of twenty nines do
// not fit in 64 bits and must be refused, not wrapped round.
const RefusedCase kMalformed[] = {
    {"address_trailing_letters",
     {"--address", "12abc"},
     "invalid unit address '12abc': a whole number from 0 to 65535 is expected"},
    {"address_letters", {"--address", "abc"}, "invalid unit address 'abc': a whole number from 0 to 65535 is expected"},
    {"address_beyond_range",
     {"--address", "2147483648"},
     "invalid unit address '2147483648': a whole number from 0 to 65535 is expected"},
    {"address_above_a_units",
     {"--address", "65536"},
     "invalid unit address '65536': a whole number from 0 to 65535 is expected"},
    {"address_negative", {"--address", "-3"}, "invalid unit address '-3': a whole number from 0 to 65535 is expected"},
    {"positional_above_a_units",
     {"--batch", "70000"},
     "invalid unit address '70000': a whole number from 0 to 65535 is expected"},
    {"positional_negative_after_double_dash",
     {"--batch", "--", "-3"},
     "invalid unit address '-3': a whole number from 0 to 65535 is expected"},
    {"address_hex", {"--address=0x10"}, "invalid unit address '0x10': a whole number from 0 to 65535 is expected"},
    {"address_trailing_blank",
     {"--address=5 "},
     "invalid unit address '5 ': a whole number from 0 to 65535 is expected"},
    {"positional_trailing_letters",
     {"--batch", "12abc"},
     "invalid unit address '12abc': a whole number from 0 to 65535 is expected"},
    {"positional_lone_dash", {"--batch", "-"}, "invalid unit address '-': a whole number from 0 to 65535 is expected"},
    {"positional_blank", {"--batch", ""}, "invalid unit address '': a whole number from 0 to 65535 is expected"},
    {"index_negative", {"--index", "-1"}, "invalid adapter index '-1': a number from 0 up is expected"},
    {"index_signed", {"--index", "+1"}, "invalid adapter index '+1': a number from 0 up is expected"},
    {"index_letters", {"--index=x"}, "invalid adapter index 'x': a number from 0 up is expected"},
    {"deadline_zero",
     {"--deadline", "0"},
     "invalid deadline '0': seconds above 0 and at most 86400 are expected, such as 90 or 2.5"},
    {"deadline_negative",
     {"--deadline", "-5"},
     "invalid deadline '-5': seconds above 0 and at most 86400 are expected, such as 90 or 2.5"},
    {"deadline_four_decimals",
     {"--deadline=1.2345"},
     "invalid deadline '1.2345': seconds above 0 and at most 86400 are expected, such as 90 or 2.5"},
    {"deadline_above_a_day",
     {"--deadline=86401"},
     "invalid deadline '86401': seconds above 0 and at most 86400 are expected, such as 90 or 2.5"},
    {"deadline_huge",
     {"--deadline=99999999999999999999"},
     "invalid deadline '99999999999999999999': seconds above 0 and at most 86400 are expected, such as 90 or 2.5"},
    {"deadline_point_without_decimals",
     {"--deadline=1."},
     "invalid deadline '1.': seconds above 0 and at most 86400 are expected, such as 90 or 2.5"},
    {"deadline_without_whole_part",
     {"--deadline=.5"},
     "invalid deadline '.5': seconds above 0 and at most 86400 are expected, such as 90 or 2.5"},
    {"deadline_unit",
     {"--deadline=5s"},
     "invalid deadline '5s': seconds above 0 and at most 86400 are expected, such as 90 or 2.5"},
    {"flag_with_value", {"--batch=yes"}, "option '--batch' takes no value"},
    {"help_with_value", {"--help=me"}, "option '--help' takes no value"},
    {"all_with_value", {"--all=yes"}, "option '--all' takes no value"},
    {"trace_zero", {"--trace=0"}, "invalid trace level '0': a number from 1 to 11 is expected"},
    {"trace_above_the_highest", {"--trace=12"}, "invalid trace level '12': a number from 1 to 11 is expected"},
    {"trace_huge",
     {"--trace=99999999999999999999"},
     "invalid trace level '99999999999999999999': a number from 1 to 11 is expected"},
    {"trace_word", {"--trace=all"}, "invalid trace level 'all': a number from 1 to 11 is expected"},
    {"trace_signed", {"--trace=+2"}, "invalid trace level '+2': a number from 1 to 11 is expected"},
    {"trace_negative", {"--trace=-1"}, "invalid trace level '-1': a number from 1 to 11 is expected"},
    {"trace_blank", {"--trace= 2"}, "invalid trace level ' 2': a number from 1 to 11 is expected"},
    {"tag_without_equals",
     {"--tag=operator"},
     "invalid tag 'operator': KEY=VALUE is expected, KEY a letter, then up to 31 letters, digits, '_', '.' or '-'"},
    {"tag_empty_key",
     {"--tag==x"},
     "invalid tag '=x': KEY=VALUE is expected, KEY a letter, then up to 31 letters, digits, '_', '.' or '-'"},
    {"tag_key_with_blank",
     {"--tag=work order=7"},
     "invalid tag 'work order=7': KEY=VALUE is expected, KEY a letter, then up to 31 letters, digits, '_', '.' or "
     "'-'"},
    {"tag_key_begins_with_digit",
     {"--tag=1st=x"},
     "invalid tag '1st=x': KEY=VALUE is expected, KEY a letter, then up to 31 letters, digits, '_', '.' or '-'"},
    {"tag_key_too_long",
     {"--tag=" + std::string(33, 'k') + "=x"},
     "invalid tag '" + std::string(33, 'k') +
         "=x': KEY=VALUE is expected, KEY a letter, then up to 31 letters, digits, '_', '.' or '-'"},
    {"sha256_short",
     {"--expect-sha256=" + std::string(63, 'a')},
     "invalid SHA-256 '" + std::string(63, 'a') + "': 64 hexadecimal digits are expected"},
    {"sha256_long",
     {"--expect-sha256=" + std::string(65, 'a')},
     "invalid SHA-256 '" + std::string(65, 'a') + "': 64 hexadecimal digits are expected"},
    {"sha256_not_hex",
     {"--expect-sha256=" + std::string(63, 'a') + "g"},
     "invalid SHA-256 '" + std::string(63, 'a') + "g': 64 hexadecimal digits are expected"},
    {"sha256_with_prefix",
     {"--expect-sha256=0x" + std::string(62, 'a')},
     "invalid SHA-256 '0x" + std::string(62, 'a') + "': 64 hexadecimal digits are expected"},
    {"gang_id_malformed", {"--gang-id=1234"}, "invalid gang id '1234'"},
    {"session_id_malformed", {"--session-id=ABC"}, "invalid session id 'ABC'"},
    {"wait_zero",
     {"--wait=0"},
     "invalid waiting time '0': seconds above 0 and at most 86400 are expected, such as 30 or 2.5"},
    {"wait_not_a_number",
     {"--wait=soon"},
     "invalid waiting time 'soon': seconds above 0 and at most 86400 are expected, such as 30 or 2.5"},
    {"station_unknown_trigger",
     {"--station=scan"},
     "invalid station trigger 'scan': '--station' or '--station=plug' is expected"},
    {"color_unknown", {"--color=yes"}, "invalid colour choice 'yes': 'auto', 'always' or 'never' is expected"},
    {"color_in_capitals",
     {"--color=ALWAYS"},
     "invalid colour choice 'ALWAYS': 'auto', 'always' or 'never' is expected"},
    {"color_twice", {"--color=always", "--color=never"}, "option '--color' is given twice"},
    {"color_without_value", {"--color"}, "option '--color' needs a value"},
    {"station_twice", {"--station", "--station=plug"}, "option '--station' is given twice"},
    {"serve_alone",
     {"--serve", "5"},
     "'--serve' needs '--station', or several units at once ('--slots', '--all', or "
     "several '--serial' or '--location')"},
    {"serve_by_name",
     {"--station", "--serve=localhost:80"},
     "'--serve' takes a numeric address (such as 127.0.0.1 or 0.0.0.0), not 'localhost'"},
    {"serve_port_too_high",
     {"--station", "--serve=127.0.0.1:65536"},
     "'--serve' needs a port from 0 (any free one) to 65535, not '65536'"},
    {"serve_token_alone", {"--station", "--serve-token-file=t"}, "'--serve-token-file' needs '--serve'"},
    {"station_with_list", {"--station", "--list"}, "'--list' cannot be combined with '--station'"},
};
INSTANTIATE_TEST_SUITE_P(Malformed, Refused, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// An argument that begins with two dashes is not taken as the value of the option before it, and
// "--" itself is no exception: "--deadline -- 5" lacks a value. One dash is different: "--deadline
// -5" in the table above does take "-5" and then refuses it as a deadline. An empty value counts
// as missing, both after an equals sign and as an argument of its own. '--trace' has a message of
// its own, since its value may be left out but not be empty.
const RefusedCase kMissingValues[] = {
    {"serial_at_end", {"--serial"}, "option '--serial' needs a value"},
    {"serial_empty", {"--serial="}, "option '--serial' needs a value"},
    {"image_followed_by_option", {"--image", "--batch"}, "option '--image' needs a value"},
    {"address_at_end", {"--batch", "--address"}, "option '--address' needs a value"},
    {"log_empty", {"--log="}, "option '--log' needs a value"},
    {"deadline_followed_by_double_dash", {"--deadline", "--", "5"}, "option '--deadline' needs a value"},
    {"port_empty_next", {"--port", ""}, "option '--port' needs a value"},
    {"trace_file_at_end", {"--trace", "--trace-file"}, "option '--trace-file' needs a value"},
    {"trace_file_empty", {"--trace", "--trace-file="}, "option '--trace-file' needs a value"},
    {"trace_file_followed_by_option", {"--trace-file", "--trace"}, "option '--trace-file' needs a value"},
    {"trace_empty_level", {"--trace="}, "option '--trace' has an empty value"},
    {"serial_second_one_missing", {"--serial=A", "--serial"}, "option '--serial' needs a value"},
};
INSTANTIATE_TEST_SUITE_P(MissingValue, Refused, testing::ValuesIn(kMissingValues),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The message names the option without its value, so "--bogus=1" is reported as '--bogus'. Names
// have to match in full and in case. A request for help does not excuse an unknown option next to
// it.
const RefusedCase kUnknown[] = {
    {"unknown_name", {"--bogus"}, "unrecognised option '--bogus'"},
    {"unknown_with_value", {"--bogus=1"}, "unrecognised option '--bogus'"},
    {"names_are_case_sensitive", {"--Batch"}, "unrecognised option '--Batch'"},
    {"no_abbreviations", {"--bat"}, "unrecognised option '--bat'"},
    {"short_option", {"--batch", "-x"}, "unrecognised option '-x'"},
    {"short_option_before_a_long_one", {"-q", "--batch"}, "unrecognised option '-q'"},
    {"short_option_with_digits", {"--batch", "-x5"}, "unrecognised option '-x5'"},
    {"unknown_after_help", {"--help", "--bogus"}, "unrecognised option '--bogus'"},
};
INSTANTIATE_TEST_SUITE_P(Unknown, Refused, testing::ValuesIn(kUnknown),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---- the table as the one source ----------------------------------------------

std::vector<std::string> parse_back(const RunOptions& options) { return command_line_of(options); }

// Goes from options to arguments and back, and expects the same options again. Each case must
// therefore be a combination the parser accepts, which is why the fields are spread over several
// cases: '--all', '--slots', and the adapter choices that cannot stand together each get their
// own.
TEST(CommandLineOf, ReadsBackAsTheSameOptionsForEveryField) {
    // The first four cases are made at once and filled in place. full refers to an element of this
    // vector, so it must not be used after the first push_back below, which may move the elements.
    std::vector<RunOptions> cases(4);
    // every field set
    RunOptions& full = cases[0];
    full.unit_address = 65535;
    // The second serial begins with two dashes. As an argument of its own it would be taken for an
    // option and '--serial' would lack its value, so it reads back only if it is written as
    // '--serial=--odd'. The last member is the index, -1 for the choices that are not made by
    // index.
    full.adapters = {AdapterChoice{AdapterBy::serial, "FT 1", -1}, AdapterChoice{AdapterBy::serial, "--odd", -1}};
    full.image_path = "--odd name.bin";
    full.hw_reset = true;
    full.batch = true;
    full.json = true;
    full.deadline_ms = 2500;
    full.log_path = "runs.jsonl";
    // A trace file is refused without a trace, so trace_path below can be set only because there
    // is a level here.
    full.trace_level = 4;
    // The value holds an equals sign itself, so the option must be split from it at the first one:
    // "--trace-file=t=1.log" has to give "t=1.log" back.
    full.trace_path = "t=1.log";
    full.record_path = "/tmp/unit 0.json";
    // Different kinds of choice may stand together only if they are serials and locations. A port,
    // an index or a description added to this list would be refused as a second adapter choice.
    full.adapters.push_back(AdapterChoice{AdapterBy::location, "1-3.2:1.1", -1});
    // The tags cover a value with a blank, one that looks like an option and holds an equals sign,
    // and an empty one. The second is read from "wo=--7=x", where only the first equals sign ends
    // the key.
    full.tags = {RecordTag{"operator", "Ana Ko"}, RecordTag{"wo", "--7=x"}, RecordTag{"empty", ""}};
    // The hash has to be in lower case here. The parser turns capitals into small letters, so a
    // hash in capitals would not come back as it was.
    full.expect_sha256 = std::string(64, 'c');
    full.job_path = "line 3.json";
    full.gang_id = "0123abcd-0000-4000-8000-00000000beef";
    full.slot_name = "bay 3";
    full.session_id = "0123abcd-0000-4000-8000-00000000cafe";
    full.wait = true;
    // 1500 ms has to be written as 1.5 s, since '--wait' takes seconds. Losing the fraction would
    // show as a different time after reading back.
    full.wait_ms = 1500;
    full.station = true;
    full.station_plug = true;
    // '--serve' is accepted only with a station or with several units, and the token file only
    // with '--serve'. This case has both a station and three adapters, so the three serve fields
    // can be set.
    full.serve = true;
    full.serve_address = "0.0.0.0:8080";
    full.serve_token_path = "--line token";
    full.color = ColorWhen::always;
    // the other kinds of adapter choice, --all, the other actions
    cases[1].adapters = {AdapterChoice{AdapterBy::index, "3", 3}};
    // Address 0 is set on purpose: it must be written out as a given address and not dropped as if
    // there were none.
    cases[1].unit_address = 0;
    // The shortest deadline there is. It has to be written with all three decimals, as 0.001 s, to
    // be read back as 1 ms.
    cases[1].deadline_ms = 1;
    cases[2].adapters = {AdapterChoice{AdapterBy::port, "/dev/ttyUSB0", -1}};
    cases[2].all_adapters = false;
    cases[3].all_adapters = true;
    cases[3].trace_level = 11;
    // wait is set here without a time, so the waiting without an end has to survive the round trip
    // as well.
    cases[3].wait = true;
    cases[3].station = true;
    cases[3].color = ColorWhen::never;
    // A slot map needs a case of its own, because '--slots' is refused together with '--serial',
    // '--location' and '--all'.
    RunOptions slots;
    slots.slots_path = "--line 3.slots";
    cases.push_back(slots);
    RunOptions location;
    location.adapters = {AdapterChoice{AdapterBy::location, "1-1.4", -1}};
    cases.push_back(location);
    RunOptions description;
    description.adapters = {AdapterChoice{AdapterBy::description, "USB Serial Cable", -1}};
    cases.push_back(description);
    // These actions are tried with every other field left at its default. '--list' in particular
    // is refused together with an address, an adapter choice, an image or a log.
    for (Action action : {Action::help, Action::version, Action::list}) {
        RunOptions o;
        o.action = action;
        cases.push_back(o);
    }
    // What a command line said, however it was spelled.
    for (const std::vector<std::string>& spelled :
         {std::vector<std::string>{"--index=007", "+5"}, std::vector<std::string>{"--trace", "--deadline=2.50", "9"}}) {
        // Here the options come from the parser and not from the test. "--index=007 +5" is index 7
        // and address 5; "--trace --deadline=2.50 9" is level 11, 2500 ms and address 9. What has
        // to come back is this meaning, whatever spelling command_line_of chooses for it.
        const ParsedCommandLine first = parse(spelled);
        ASSERT_TRUE(first.ok) << first.error;
        cases.push_back(first.options);
    }
    for (const RunOptions& options : cases) {
        const std::vector<std::string> args = parse_back(options);
        const ParsedCommandLine parsed = parse(args);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        // Compared first because a difference between two summaries can be read at a glance, while
        // a failed == only says that something differs.
        EXPECT_EQ(summary(parsed.options), summary(options));
        // Needed besides the summary, which leaves some things out, such as the text of a choice
        // by index or a waiting time when wait is not set.
        EXPECT_TRUE(parsed.options == options) << summary(options);
    }
}

// Returns the whole file, read in binary mode so that line ends are not translated. A file that
// cannot be opened gives an empty text and no error of its own; for the manual page the list of
// options then comes out empty and the comparison with the table fails.
std::string file_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The options of the manual page: the entries of its OPTIONS section (the
// line after each ".TP"), as a completion offers them: "--serial=", "--all".
std::vector<std::string> manual_page_options(const std::string& manual) {
    std::vector<std::string> options;
    std::istringstream lines(manual);
    // previous holds the line before the current one. It starts empty, so the first line of the
    // page cannot count as an entry.
    std::string line, previous;
    bool in_options = false;
    while (std::getline(lines, line)) {
        // Each section heading sets the flag anew: the exact line ".SH OPTIONS" turns it on and
        // the next heading turns it off. A ".TP" entry in another section is therefore not taken
        // for an option.
        if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
        if (in_options && previous == ".TP") {
            // ".BI \-\-serial= SN", ".B \-\-all", ".BR \-\-trace [ =\fILEVEL\fP ]"
            std::string option;
            // The page writes a hyphen as a backslash and a dash, so this looks for the four
            // characters of an escaped "--". The macro name before it, such as ".BI", is skipped
            // that way.
            const size_t start = line.find("\\-\\-");
            // Copies up to the first blank and drops the backslashes. ".BI \-\-serial= SN" gives
            // "--serial=" and ".BR \-\-trace [ =" gives "--trace", so the equals sign stays only
            // where it touches the name. With no escaped "--" in the line the loop does not run,
            // and an empty name is added instead of the entry being passed over.
            for (size_t k = start; k != std::string::npos && k < line.size() && line[k] != ' '; ++k) {
                if (line[k] != '\\') option += line[k];
            }
            options.push_back(option);
        }
        // Set for every line, inside the section or not, so that only the line directly after a
        // ".TP" is read as an entry and the description below it is not.
        previous = line;
    }
    return options;
}

// The options of the bash completion's list.
std::vector<std::string> completion_options(const std::string& script) {
    // The list starts after the opening quote. The text searched for is 15 characters long, which
    // is the 15 in the two lines below; the three have to change together if the script names its
    // variable differently.
    const size_t start = script.find("local options=\"");
    const size_t end = script.find('"', start + 15);
    // Takes what lies between the two quotes. Reading it word by word splits at any white space,
    // so the list may run over several lines of the script.
    std::istringstream words(script.substr(start + 15, end - start - 15));
    std::vector<std::string> options;
    for (std::string word; words >> word;) options.push_back(word);
    return options;
}

// Holds the help text, the manual page and the bash completion against option_completions(). An
// option added to the table has to be added to the page and the script too, in the same spelling,
// with an equals sign at the end where the table has one.
TEST(OptionTable, HelpManualPageAndCompletionNameEveryOptionAndNoOther) {
    std::vector<std::string> table = option_completions();
    const std::string help = option_help_text();
    // The two blanks in front matter: a mention of the option in running text, after a single
    // blank, does not count as its entry.
    for (const std::string& option : table) EXPECT_NE(help.find("  " + option), std::string::npos) << option;
    EXPECT_EQ(help.find("record-file"), std::string::npos) << "an option for the programme's own use is listed";

    // The lists may name the options in different orders, so all three are sorted before they are
    // compared. As whole lists are compared, an option that is missing, extra or listed twice
    // makes the test fail.
    std::sort(table.begin(), table.end());
    std::vector<std::string> manual = manual_page_options(file_text(TARVO_MANUAL_PAGE));
    std::sort(manual.begin(), manual.end());
    EXPECT_EQ(manual, table) << "the manual page's OPTIONS";
    std::vector<std::string> completion = completion_options(file_text(TARVO_BASH_COMPLETION));
    std::sort(completion.begin(), completion.end());
    EXPECT_EQ(completion, table) << "the bash completion's list";
}

// A completion describes an option in one line: its brief, or its help
// where that is one line. A help of several lines with no brief would break
// the zsh and fish files.
TEST(OptionTable, EveryListedOptionHasAOneLineCompletionText) {
    for (const OptionRow& row : option_rows()) {
        // Hidden rows are passed over, since the rule is only about options that are shown to the
        // user.
        if (row.group == OptionGroup::hidden) continue;
        const std::string_view text = row.brief.empty() ? row.help : row.brief;
        EXPECT_FALSE(text.empty()) << row.name;
        EXPECT_EQ(text.find('\n'), std::string_view::npos) << row.name << ": a help of several lines needs a brief";
    }
}

// ---- values ---------------------------------------------------------------

TEST(StrictAddress, TakesTheClassicValueOfWhatItAccepts) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Leading blanks, a sign and leading zeros are taken, and "0004660" is decimal 4660, not
    // octal. The lowest int32_t is accepted and the number one below it refused, which would show
    // an overflow. A sign needs a digit directly after it, so "+" and "- 3" fail.
    const Case cases[] = {{"5", true, 5},
                          {"-3", true, -3},
                          {" \t+7", true, 7},
                          {"0004660", true, 4660},
                          {"2147483647", true, INT32_MAX},
                          {"-2147483648", true, INT32_MIN},
                          {"-2147483649", false, 0},
                          {"12abc", false, 0},
                          {"", false, 0},
                          {"+", false, 0},
                          {"- 3", false, 0}};
    for (const Case& c : cases) {
        // A start value that no case expects, so that a refused text which still writes to the
        // value is noticed.
        int32_t value = 12345;
        EXPECT_EQ(parse_unit_address_strict(c.text, &value), c.ok) << '"' << c.text << '"';
        // A refused text leaves the value alone.
        EXPECT_EQ(value, c.ok ? c.value : 12345) << '"' << c.text << '"';
    }
}

TEST(Deadline, ReadsSecondsAndPrintsThemBack) {
    struct Case {
        const char* text;
        uint32_t ms;
        const char* shown;
    };
    // The decimals count by their place, not as a number: "2.5" is 2500 ms and "0.05" is 50 ms,
    // not 2005 or 5. On the way back the zeros at the end are dropped, so 1250 ms shows as "1.25
    // s" and 86400000 ms as "86400 s" without a point.
    const Case cases[] = {{"90", 90000, "90 s"},
                          {"2.5", 2500, "2.5 s"},
                          {"0.05", 50, "0.05 s"},
                          {"1.250", 1250, "1.25 s"},
                          {"86400.000", 86400000, "86400 s"}};
    for (const Case& c : cases) {
        uint32_t ms = 0;
        // Ends the test if the text is refused, since the checks below would then only compare a
        // time that was never read.
        ASSERT_TRUE(parse_deadline(c.text, &ms)) << c.text;
        EXPECT_EQ(ms, c.ms) << c.text;
        EXPECT_EQ(deadline_text(ms), c.shown) << c.text;
    }
    // The two ends of the range, each missed by as little as the three decimals allow: 1 ms above
    // a day, and zero written out in full. A null pointer has to be refused as well, so
    // parse_deadline must check for it before reading the text.
    uint32_t ms = 0;
    EXPECT_FALSE(parse_deadline("86400.001", &ms));
    EXPECT_FALSE(parse_deadline("0.000", &ms));
    EXPECT_FALSE(parse_deadline(nullptr, &ms));
}

}  // namespace
