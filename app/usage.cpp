// The texts of --help and --version and the usage line of a usage error.
// The manual page (app/tarvo-flash.1) says the same at more length.
#include <cstdio>

#include "app/crc32.h"
#include "app/image_source.h"
#include "app/operator_console.h"
#include "firmware/firmware.h"

#ifndef TARVO_VERSION
#error "TARVO_VERSION (the project version) must be set by the build"
#endif

namespace {

// Holds the fixed texts of the command line and writes them out. Text that was asked for, the help
// and the versions, goes to standard output; a refused command line is reported on standard error.
// The usage lines are kept apart from the long help because both the help and the error message
// begin or continue with them. The functions here only print: choosing the exit status is left to
// the caller.
const char USAGE[] =
    "Usage: tarvo-flash [ADDRESS]\n"
    "       tarvo-flash [OPTION]... [ADDRESS]\n";

// Adjacent literals are joined into one string, so each line needs its own \n. The usage lines are
// absent here because print_help() writes them first.
const char HELP[] =
    "Flashes the firmware of the Tarvo unit at bus address ADDRESS (0 when not\n"
    "given) through an FTDI USB-serial adapter.\n"
    "\n"
    "The first form is the classic one: ADDRESS is read as atoi reads it, the\n"
    "exit status is always 0 and the programme waits for Enter at the end.\n"
    "The second form begins with an option (an argument starting with \"--\");\n"
    "there ADDRESS must be a whole decimal number, and the exit status tells\n"
    "the outcome. An option's value follows it as --image=FILE or --image FILE;\n"
    "\"--\" ends the options.\n"
    "\n"
    "Choosing the adapter (default: the first one that opens):\n"
    "  --serial=SN          the adapter with this serial number; given more than\n"
    "                       once, the unit behind each of them, all at once\n"
    "  --description=TEXT   the adapter with this description\n"
    "  --port=PATH          the adapter at this port, e.g. /dev/ttyUSB0\n"
    "  --index=N            the adapter at position N of --list\n"
    "  --all                every adapter found: the unit behind each, all at once\n"
    "\n"
    "Flashing:\n"
    "  --address=N          the unit's bus address (instead of ADDRESS)\n"
    "  --image=FILE         flash this release file instead of the built-in image\n"
    "  --hw-reset           enter the bootloader by a reset pulse on RTS\n"
    "  --deadline=SECONDS   end the run with TIMEOUT_ERROR when it takes longer\n"
    "  --batch              no Enter prompt at the end\n"
    "  --log=FILE           append a JSON record of the run (of each unit) to FILE\n"
    "\n"
    "Diagnostics:\n"
    "  --trace[=LEVEL]      write traces of levels 1 to LEVEL (1-11; 11 when not\n"
    "                       given) to standard error: 1 the adapter, 2 the\n"
    "                       course of the flashing, 4 every read and write,\n"
    "                       7 the latency timer, 11 every Hamming frame\n"
    "  --trace-file=FILE    append the traces to FILE instead\n"
    "\n"
    "Information:\n"
    "  --list               list the adapters, one per line, and exit\n"
    "  --version            show the programme's and the built-in image's versions\n"
    "  --help               show this help and exit\n"
    "\n"
    "Exit status of the second form:\n"
    "  0  the unit was flashed (several at once: every one of them)\n"
    "  1  the unit failed: bootloader entry, transfer, verification or deadline\n"
    "  2  usage error: the command line was refused and nothing was done\n"
    "  3  no adapter, or the adapter could not be opened\n"
    "  4  the image could not be loaded, or it is the stand-in, which is refused\n"
    "  5  the --log record could not be written, or the --trace-file opened\n"
    "Of several units at once, each gets a summary line, and the status is the\n"
    "one of the first unit that was not flashed.\n";

}  // namespace

void print_help() {
    std::fputs(USAGE, stdout);
    std::fputs(HELP, stdout);
    std::fflush(stdout);
}

// Expects `why` without the programme's name or a line end, as both are added here. It is passed
// as an argument to "%s", not as the format, so a '%' in text the user typed is printed as it
// stands.
void print_usage_error(const std::string& why) {
    std::fprintf(stderr, "tarvo-flash: %s\n", why.c_str());
    std::fputs(USAGE, stderr);
    std::fputs("Try 'tarvo-flash --help' for more information.\n", stderr);
    std::fflush(stderr);
}

void print_version() {
    // TARVO_VERSION has to be a string literal, not a bare number, since "%s" reads it as text.
    std::printf("tarvo-flash %s\n", TARVO_VERSION);
    std::printf("Built-in firmware: %s\n", firmware_version);
    // The cast makes the size match "%u", whatever integer type it is declared with. The checksum
    // is worked out from the built-in image itself on each call, and its text lives until printf
    // returns, long enough for c_str().
    std::printf("Built-in image: %u bytes, CRC-32 %s\n", static_cast<unsigned>(firmware_image_size),
                crc32_text(crc32_of(firmware_image, firmware_image_size)).c_str());
    std::fflush(stdout);
}
