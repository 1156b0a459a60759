// The texts of --help and --version and the usage line of a usage error.
// The manual page (app/cli/tarvo-flash.1) says the same at more length.
#include <cstdio>

#include "app/cli/options.h"
#include "app/cli/usage.h"
#include "app/image/crc32.h"
#include "app/image/image_source.h"

#include "build_settings/version.h"

namespace {

// Prints what the option form says of itself: its help, a usage error and its version. Help goes
// to standard output as the usage lines, the introduction, the option list from option_help_text
// and the exit statuses, in that order. A usage error shares the usage lines but goes to standard
// error. The version text is put together from the facts of the built-in image. The printers flush
// their stream before they return.
const char USAGE[] =
    "Usage: tarvo-flash [ADDRESS]\n"
    "       tarvo-flash [OPTION]... [ADDRESS]\n";

const char HELP_INTRO[] =
    "Flashes the firmware of the Tarvo unit at bus address ADDRESS (0 when not\n"
    "given) through an FTDI USB-serial adapter.\n"
    "\n"
    "The first form is the classic one: ADDRESS is read as atoi reads it, the\n"
    "programme waits for Enter at the end and exits with 0 once a run took\n"
    "place. Any option makes the second form, wherever it stands (an argument\n"
    "beginning with \"--\"; -h, -? and /? ask for this help, -V for the\n"
    "version): there ADDRESS must be a whole number from 0 to 65535, and the\n"
    "exit status tells the outcome. An option's value follows it as\n"
    "--image=FILE or --image FILE; \"--\" ends the options.\n"
    "\n";

// Opens with a blank line because it follows the option list directly. The numbers 0 to 5 must
// stay in step with ExitStatus; the others are 128 plus the signal's number, as SIGTERM is 15 and
// gives 143.
const char HELP_EXIT_STATUS[] =
    "\n"
    "Exit status of the second form:\n"
    "  0  the unit was flashed (several at once: every one of them)\n"
    "  1  the unit failed: bootloader entry, transfer, verification or deadline\n"
    "  2  usage error: the command line was refused and nothing was done\n"
    "  3  no adapter, the adapter could not be opened, or another programme holds it\n"
    "  4  the image could not be loaded, or it is the stand-in, which is refused\n"
    "  5  the --log record could not be written, or the --trace-file opened\n"
    "  130, 143, 129  stopped by Ctrl-C, SIGTERM or SIGHUP; the unit must be flashed again\n"
    "Of several units at once, each gets a summary line, and the status is the\n"
    "one of the first unit that was not flashed.\n";

}  // namespace

void print_help() {
    // fputs adds no line end, so the texts carry their own.
    std::fputs(USAGE, stdout);
    std::fputs(HELP_INTRO, stdout);
    std::fputs(option_help_text().c_str(), stdout);
    std::fputs(HELP_EXIT_STATUS, stdout);
    std::fflush(stdout);
}

void print_usage_error(const std::string& why) {
    // The reason goes through "%s", so a percent sign in it is printed as it stands.
    std::fprintf(stderr, "tarvo-flash: %s\n", why.c_str());
    std::fputs(USAGE, stderr);
    std::fputs("Try 'tarvo-flash --help' for more information.\n", stderr);
    std::fflush(stderr);
}

void print_version() {
    const ImageFacts image = builtin_image().facts;
    std::printf("tarvo-flash %s\n", TARVO_VERSION);
    if (image.standin) {
        std::printf(
            "Built-in firmware: none; the built-in image is the stand-in image, which is not firmware.\n"
            "Flash a release file with --image=FILE.\n");
    } else {
        std::printf("Built-in firmware: %s\n", image.name.c_str());
    }
    // The cast makes the argument match %u whatever integer type the size has.
    std::printf("Built-in image: %u bytes, CRC-32 %s\n", static_cast<unsigned>(image.size),
                crc32_text(image.crc32).c_str());
    std::printf("Built-in image SHA-256: %s\n", image.sha256.c_str());
    std::fflush(stdout);
}
