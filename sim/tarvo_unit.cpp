// tarvo-unit: the simulated Tarvo unit on a byte stream, on the real clock.
//
//   tarvo-unit (--listen SOCKET | --connect SOCKET | --pty | --line DEVICE) [--scenario TEXT] [--baud N]
//              [--flash-out FILE] [--expect FILE] [--transcript FILE]
//
// Standard output carries "listening SOCKET" or "pty PATH" once the line is
// ready, and one summary line at the end; everything else goes to standard
// error. Exit status: 0 the line closed (and the flash equals --expect),
// 1 the flash differs from --expect, 2 usage error, 3 the line could not be
// opened, or an I/O error other than the peer closing.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_scenario.h"
#include "sim/unit_line.h"
#include "sim/unit_stream.h"

namespace {

constexpr int EXIT_FLASH_DIFFERS = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_LINE_FAILED = 3;

constexpr uint32_t DEFAULT_BAUD = 250000;
constexpr uint32_t MIN_BAUD = 50;
constexpr uint32_t MAX_BAUD = 60000000;
constexpr size_t BLOCK_SIZE = 64;
constexpr size_t MAX_IMAGE = 65536 * BLOCK_SIZE;  // the most flash a simulated unit has

const char USAGE[] =
    "usage: tarvo-unit (--listen SOCKET | --connect SOCKET | --pty | --line DEVICE) [--scenario TEXT] [--baud N]\n"
    "                  [--flash-out FILE] [--expect FILE] [--transcript FILE]\n"
    "\n"
    "The simulated Tarvo unit, speaking the unit's side of the line over a byte stream.\n"
    "  --listen SOCKET   create a Unix stream socket, print \"listening SOCKET\", serve one connection\n"
    "  --connect SOCKET  connect to a listening Unix stream socket\n"
    "  --pty             open a pseudo-terminal, print \"pty PATH\" (the slave), serve its master\n"
    "  --line DEVICE     a serial port, raw 8N1 at --baud, no flow control\n"
    "  --scenario TEXT   the unit's scenario, as TARVO_SIM_SCENARIO (default: that variable, else a healthy unit)\n"
    "  --baud N          the unit's line rate (default 250000)\n"
    "  --flash-out FILE  write the unit's flash at the end\n"
    "  --expect FILE     the image the unit expects; its flash is compared with it at the end\n"
    "  --transcript FILE write every byte on the line, with timestamps\n"
    "At the end: \"summary packets=N accepted=N resent=N blocks=N flash=match|differs|unchecked\".\n"
    "Exit status: 0 line closed, 1 flash differs from --expect, 2 usage error, 3 line or I/O error.\n";

enum class LineKind { none, listen, connect, pty, serial };

struct Options {
    LineKind line = LineKind::none;
    std::string target;  // socket path or device
    bool scenario_given = false;
    std::string scenario;
    bool baud_given = false;
    uint32_t baud = DEFAULT_BAUD;
    std::string flash_out;
    std::string expect;
    std::string transcript;
    bool help = false;
};

bool parse_baud(const std::string& text, uint32_t* baud) {
    if (text.empty() || text.size() > 9) return false;
    uint32_t v = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, v);
    if (error != std::errc() || stop != end) return false;
    if (v < MIN_BAUD || v > MAX_BAUD) return false;
    *baud = v;
    return true;
}

// The options as getopt_long knows them; each long option's value is its own.
enum OptionId : int {
    OPT_HELP = 'h',
    OPT_LISTEN = 256,
    OPT_CONNECT,
    OPT_PTY,
    OPT_LINE,
    OPT_SCENARIO,
    OPT_BAUD,
    OPT_FLASH_OUT,
    OPT_EXPECT,
    OPT_TRANSCRIPT,
};

const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"listen", required_argument, nullptr, OPT_LISTEN},
    {"connect", required_argument, nullptr, OPT_CONNECT},
    {"pty", no_argument, nullptr, OPT_PTY},
    {"line", required_argument, nullptr, OPT_LINE},
    {"scenario", required_argument, nullptr, OPT_SCENARIO},
    {"baud", required_argument, nullptr, OPT_BAUD},
    {"flash-out", required_argument, nullptr, OPT_FLASH_OUT},
    {"expect", required_argument, nullptr, OPT_EXPECT},
    {"transcript", required_argument, nullptr, OPT_TRANSCRIPT},
    {nullptr, 0, nullptr, 0},
};

// "--listen" for OPT_LISTEN, ...
std::string option_name(int id) {
    for (const option* o = LONG_OPTIONS; o->name != nullptr; ++o) {
        if (o->val == id) return std::string("--") + o->name;
    }
    return "?";
}

// Whether `arg`, as written, is the option `id` in full: "-h", "--help",
// "--listen" or "--listen=VALUE". getopt_long would also take an
// abbreviation ("--lis") or "-h" among other letters; this tool does not.
bool written_in_full(const char* arg, int id) {
    if (id == OPT_HELP && std::strcmp(arg, "-h") == 0) return true;
    const std::string name = option_name(id);
    return std::strncmp(arg, name.c_str(), name.size()) == 0 && (arg[name.size()] == '\0' || arg[name.size()] == '=');
}

// Fills *options; false with the reason in *why for a command line that does not fit.
bool parse_options(int argc, char** argv, Options* options, std::string* why) {
    // "-": arguments that are no option come back in their place (as 1), so
    // the first fault on the line is the one reported; ":": a missing value
    // comes back as ':'. getopt_long itself reports nothing.
    opterr = 0;
    for (;;) {
        const int at = optind;  // the argument this call looks at
        const int id = getopt_long(argc, argv, "-:h", LONG_OPTIONS, nullptr);
        if (id == -1) {
            if (at < argc && std::strcmp(argv[at], "--") == 0) {
                *why = "unknown argument '--'";
                return false;
            }
            break;
        }
        if (id == ':') {
            *why = option_name(optopt) + " needs a value";
            return false;
        }
        if (id == '?' && optopt == OPT_PTY) {
            *why = "--pty takes no value";
            return false;
        }
        if (id == '?' && optopt == OPT_HELP && at < argc && std::strncmp(argv[at], "--help=", 7) == 0) {
            options->help = true;  // a value given to --help changes nothing
            return true;
        }
        if (id == 1 || id == '?' || !written_in_full(argv[at], id)) {
            *why = "unknown argument '" + std::string(argv[at]) + "'";
            return false;
        }
        const std::string value = optarg != nullptr ? optarg : "";
        switch (id) {
            case OPT_HELP: options->help = true; return true;
            case OPT_LISTEN:
            case OPT_CONNECT:
            case OPT_PTY:
            case OPT_LINE:
                if (options->line != LineKind::none) {
                    *why = "give exactly one of --listen, --connect, --pty and --line";
                    return false;
                }
                options->line = id == OPT_LISTEN    ? LineKind::listen
                                : id == OPT_CONNECT ? LineKind::connect
                                : id == OPT_PTY     ? LineKind::pty
                                                    : LineKind::serial;
                options->target = value;
                if (id != OPT_PTY && value.empty()) {
                    *why = option_name(id) + " needs a path";
                    return false;
                }
                break;
            case OPT_SCENARIO:
                options->scenario_given = true;
                options->scenario = value;
                break;
            case OPT_BAUD:
                if (!parse_baud(value, &options->baud)) {
                    *why = "--baud wants a whole number from " + std::to_string(MIN_BAUD) + " to " +
                           std::to_string(MAX_BAUD) + ", not '" + value + "'";
                    return false;
                }
                options->baud_given = true;
                break;
            case OPT_FLASH_OUT: options->flash_out = value; break;
            case OPT_EXPECT: options->expect = value; break;
            default: options->transcript = value; break;
        }
    }
    if (options->line == LineKind::none) {
        *why = "give one of --listen, --connect, --pty and --line";
        return false;
    }
    return true;
}

int usage_error(const std::string& why) {
    std::fprintf(stderr, "tarvo-unit: %s\n%s", why.c_str(), USAGE);
    return EXIT_USAGE;
}

bool read_image(const std::string& path, std::vector<uint8_t>* image, std::string* why) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *why = "cannot read --expect file '" + path + "': " + std::strerror(errno);
        return false;
    }
    image->clear();
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && image->size() <= MAX_IMAGE) {
        image->insert(image->end(), buffer, buffer + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || image->empty() || image->size() > MAX_IMAGE) {
        *why =
            "--expect file '" + path + "' is unreadable, empty or larger than " + std::to_string(MAX_IMAGE) + " bytes";
        return false;
    }
    return true;
}

bool write_bytes(const std::string& path, const uint8_t* bytes, size_t count) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = count == 0 || std::fwrite(bytes, 1, count, file) == count;
    return std::fclose(file) == 0 && written;
}

// SIGTERM and SIGINT end the conversation cleanly through this pipe.
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    const int saved = errno;
    const char byte = 's';
    (void)!write(g_stop_pipe[1], &byte, 1);
    errno = saved;
}

bool catch_stop_signals() {
    if (pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0 &&
           sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

void say(const char* what, const std::string& path) {
    std::printf("%s %s\n", what, path.c_str());
    std::fflush(stdout);
}

// Opens the line; -1 after the reason has been reported (or after a stop
// signal while waiting for the connection, *stopped set). *socket_made:
// the socket file of --listen was created and is removed at the end.
// *slave_path: the pseudo-terminal's slave, announced once the unit watches it.
int open_line(const Options& options, bool* stopped, bool* socket_made, std::string* slave_path) {
    std::string error;
    int fd = -1;
    *stopped = false;
    *socket_made = false;
    switch (options.line) {
        case LineKind::listen: {
            const int listening = unit_line_listen(options.target, &error);
            if (listening < 0) break;
            *socket_made = true;
            say("listening", options.target);
            fd = unit_line_accept(listening, g_stop_pipe[0], stopped, &error);
            close(listening);
            break;
        }
        case LineKind::connect: fd = unit_line_connect(options.target, &error); break;
        case LineKind::pty: {
            fd = unit_line_open_pty(slave_path, &error);
            break;
        }
        case LineKind::serial: fd = unit_line_open_serial(options.target, options.baud, &error); break;
        case LineKind::none: break;
    }
    if (fd < 0 && !*stopped) std::fprintf(stderr, "tarvo-unit: %s\n", error.c_str());
    return fd;
}

SimLineKind stream_kind(LineKind line) {
    switch (line) {
        case LineKind::pty: return SimLineKind::pty;
        case LineKind::serial: return SimLineKind::serial;
        default: return SimLineKind::socket;
    }
}

const char* end_text(SimStreamEnd end) {
    switch (end) {
        case SimStreamEnd::closed: return "the line closed";
        case SimStreamEnd::unplugged: return "the unit pulled its adapter: line closed";
        case SimStreamEnd::stopped: return "stopped";
        case SimStreamEnd::failed: break;
    }
    return "I/O error";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string why;
    if (!parse_options(argc, argv, &options, &why)) return usage_error(why);
    if (options.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }

    // The unit's scenario: the same text as behind the simulated adapter,
    // without the keys that describe the adapter.
    const char* text = options.scenario_given ? options.scenario.c_str() : std::getenv("TARVO_SIM_SCENARIO");
    const std::string adapter_item = sim_scenario_adapter_item(text);
    if (!adapter_item.empty()) {
        return usage_error("scenario item '" + adapter_item + "' describes the simulated adapter; a unit on a " +
                           "byte stream has none");
    }
    SimScenario scenario;
    if (!sim_scenario_from_text(text, &scenario, &why)) return usage_error(why);
    if (options.baud_given || scenario.unit.baud == 0) scenario.unit.baud = options.baud;

    std::vector<uint8_t> expected;
    if (!options.expect.empty()) {
        if (!read_image(options.expect, &expected, &why)) return usage_error(why);
        scenario.unit.expected_image = expected.data();
        scenario.unit.expected_image_size = static_cast<uint32_t>(expected.size());
    }

    if (!catch_stop_signals()) {
        std::fprintf(stderr, "tarvo-unit: cannot set up signal handling: %s\n", std::strerror(errno));
        return EXIT_LINE_FAILED;
    }
    bool stopped = false;
    bool socket_made = false;
    std::string slave_path;
    const int fd = open_line(options, &stopped, &socket_made, &slave_path);
    if (fd < 0 && !stopped) {
        if (socket_made) unlink(options.target.c_str());
        return EXIT_LINE_FAILED;
    }

    SimUnitStream stream(scenario, fd, stream_kind(options.line));
    if (options.line == LineKind::pty) say("pty", slave_path);
    const SimStreamEnd end = stopped ? SimStreamEnd::stopped : stream.serve(g_stop_pipe[0]);
    if (fd >= 0) close(fd);  // after an unplug fault this is the adapter going
    if (socket_made) unlink(options.target.c_str());
    if (end == SimStreamEnd::failed) {
        std::fprintf(stderr, "tarvo-unit: %s\n", stream.error().c_str());
    } else {
        std::fprintf(stderr, "tarvo-unit: %s\n", end_text(end));
    }
    int status = end == SimStreamEnd::failed ? EXIT_LINE_FAILED : 0;

    // The flash: what the stored blocks hold, no more than the image's size.
    const SimUnit& unit = stream.unit();
    const std::vector<uint8_t>& flash = unit.flash();
    size_t stored = std::min(static_cast<size_t>(unit.blocks_stored()) * BLOCK_SIZE, flash.size());
    if (scenario.unit.expected_image != nullptr) {
        stored = std::min<size_t>(stored, scenario.unit.expected_image_size);
    }
    const char* flash_state = "unchecked";
    if (!options.expect.empty()) {
        const bool match = stored == expected.size() && std::equal(expected.begin(), expected.end(), flash.begin());
        flash_state = match ? "match" : "differs";
        if (!match && status == 0) status = EXIT_FLASH_DIFFERS;
    }
    if (!options.flash_out.empty() && !write_bytes(options.flash_out, flash.data(), stored)) {
        std::fprintf(stderr, "tarvo-unit: cannot write '%s': %s\n", options.flash_out.c_str(), std::strerror(errno));
        status = EXIT_LINE_FAILED;
    }
    if (!options.transcript.empty() && !stream.transcript().write(options.transcript.c_str(), {})) {
        std::fprintf(stderr, "tarvo-unit: cannot write '%s': %s\n", options.transcript.c_str(), std::strerror(errno));
        status = EXIT_LINE_FAILED;
    }

    const SimUnitCounters& counters = unit.counters();
    std::printf("summary packets=%u accepted=%u resent=%u blocks=%u flash=%s\n", counters.packets,
                counters.packets_acknowledged, counters.resends_asked, unit.blocks_stored(), flash_state);
    std::fflush(stdout);
    return status;
}
