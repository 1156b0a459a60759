// tarvo-unit's command line, run as a child process with a tiny host at the
// other end of its line: usage errors, the ways to open a line, the answers
// the unit gives, its summary line, exit status and files.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/sim/sim_host.h"
#include "tests/unit_stream/unit_process.h"

namespace {

const Bytes RAW_ANSWER_1 = {0xDE, 0x06, 0xED, 0x00, 0x00, 0x00, 0x3C};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The packet of block k of an image, the block filled up with 0xFF.
Bytes packet_of(const Bytes& image, size_t k) {
    uint8_t block[64];
    for (size_t i = 0; i < 64; ++i) block[i] = k * 64 + i < image.size() ? image[k * 64 + i] : 0xFF;
    return block_packet(block);
}

Bytes test_image(size_t size) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 37 + 11);
    return image;
}

void write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

// Starts tarvo-unit --listen and connects to it: the unit's line as seen from the host.
struct ListeningUnit {
    ListeningUnit(const ScratchDir& dir, std::vector<std::string> more) : socket_path(dir / "unit.sock") {
        std::vector<std::string> args{"--listen", socket_path};
        args.insert(args.end(), more.begin(), more.end());
        unit = std::make_unique<UnitProcess>(args);
        EXPECT_EQ(unit->read_line(), "listening " + socket_path);
        EXPECT_TRUE(file_exists(socket_path)) << "the socket exists before it is announced";
        host = connect_socket(socket_path);
        EXPECT_GE(host, 0);
    }
    ~ListeningUnit() {
        if (host >= 0) close(host);
    }
    void hang_up() {
        close(host);
        host = -1;
    }

    std::string socket_path;
    std::unique_ptr<UnitProcess> unit;
    int host = -1;
};

// ---- usage ----------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* scenario_env;
    const char* reason = nullptr;  // the line of standard error before the usage, where the case names it
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class TarvoUnitUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(TarvoUnitUsage, IsRefusedWithStatus2BeforeAnyLineIsOpened) {
    UnitProcess unit(GetParam().args, GetParam().scenario_env);
    EXPECT_EQ(unit.wait(), 2);
    EXPECT_EQ(unit.rest_of_stdout(), "") << "no line announced, no summary";
    EXPECT_NE(unit.stderr_text().find("usage: tarvo-unit"), std::string::npos) << unit.stderr_text();
    if (GetParam().reason != nullptr) {
        EXPECT_EQ(unit.stderr_text().rfind(std::string("tarvo-unit: ") + GetParam().reason + "\n", 0), 0u)
            << unit.stderr_text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, TarvoUnitUsage,
    testing::Values(UsageCase{"NoLine", {}, nullptr}, UsageCase{"TwoLines", {"--pty", "--listen", "/tmp/x"}, nullptr},
                    UsageCase{"MissingValue", {"--listen"}, nullptr},
                    UsageCase{"UnknownOption", {"--pty", "--speed", "9600"}, nullptr},
                    UsageCase{"BaudZero", {"--pty", "--baud", "0"}, nullptr},
                    UsageCase{"BaudNotANumber", {"--pty", "--baud", "250k"}, nullptr},
                    UsageCase{"BadScenarioValue", {"--pty", "--scenario", "resend_block=x"}, nullptr},
                    UsageCase{"UnknownScenarioKey", {"--pty", "--scenario", "colour=red"}, nullptr},
                    UsageCase{"AdapterFault", {"--pty", "--scenario", "resend_block=3,fail=FT_Write:4"}, nullptr},
                    UsageCase{"WireModel", {"--pty", "--scenario", "wire=off"}, nullptr},
                    UsageCase{"Latency", {"--pty", "--scenario", "latency=off"}, nullptr},
                    UsageCase{"SecondAdapter", {"--pty", "--scenario", "a1.serial=X"}, nullptr},
                    UsageCase{"NoUnit", {"--pty", "--scenario", "unit=absent"}, nullptr},
                    UsageCase{"UnitPerAdapter", {"--pty", "--scenario", "units=each"}, nullptr},
                    UsageCase{"SecondAdaptersUnit", {"--pty", "--scenario", "a1.break_block=5"}, nullptr},
                    UsageCase{"AdapterKeyFromTheEnvironment", {"--pty"}, "list_fail=4"},
                    UsageCase{"MissingExpectedImage", {"--pty", "--expect", "/nonexistent/image.bin"}, nullptr},
                    // Options only as written in full, each fault named as it stands.
                    UsageCase{"Abbreviation", {"--lis", "/tmp/x"}, nullptr, "unknown argument '--lis'"},
                    UsageCase{"HelpAmongLetters", {"-hx"}, nullptr, "unknown argument '-hx'"},
                    UsageCase{"PtyWithValue", {"--pty=x"}, nullptr, "--pty takes no value"},
                    UsageCase{"DoubleDash", {"--pty", "--"}, nullptr, "unknown argument '--'"},
                    UsageCase{"Operand", {"--pty", "x", "--speed"}, nullptr, "unknown argument 'x'"},
                    UsageCase{"ValueMissingAtTheEnd", {"--pty", "--baud"}, nullptr, "--baud needs a value"},
                    UsageCase{"EmptyPath", {"--line="}, nullptr, "--line needs a path"},
                    UsageCase{"BaudWithSign",
                              {"--pty", "--baud=+250000"},
                              nullptr,
                              "--baud wants a whole number from 50 to 60000000, not '+250000'"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// ---- lines that cannot be opened ----------------------------------------------------

TEST(TarvoUnitLine, ALineThatCannotBeOpenedIsStatus3AndLeavesFilesAlone) {
    ScratchDir dir;
    const std::string not_a_socket = dir / "notes.txt";
    write_file(not_a_socket, Bytes{'k', 'e', 'e', 'p'});
    const std::vector<std::vector<std::string>> cases = {
        {"--connect", dir / "nobody.sock"},
        {"--listen", not_a_socket},
        {"--line", dir / "no-such-port"},
        {"--line", "/dev/null"},  // not a serial port
    };
    for (const std::vector<std::string>& args : cases) {
        UnitProcess unit(args);
        EXPECT_EQ(unit.wait(), 3) << args[0] << " " << args[1];
        EXPECT_EQ(unit.rest_of_stdout(), "") << args[0] << " " << args[1];
        EXPECT_NE(unit.stderr_text().find("tarvo-unit: "), std::string::npos);
    }
    EXPECT_EQ(file_text(not_a_socket), "keep");
}

// ---- conversations -----------------------------------------------------------------

// The host flashes a two-block image (100 bytes): the unit answers the raw
// boot command, sends its ready byte, takes both packets and verifies them
// against the --expect image.
struct FlashCase {
    const char* name;
    size_t damaged_byte;  // of the image the host sends; SIZE_MAX: none
    uint8_t verification;
    int status;
    const char* flash;
};

void PrintTo(const FlashCase& c, std::ostream* out) { *out << c.name; }

class TarvoUnitListening : public testing::TestWithParam<FlashCase> {};

TEST_P(TarvoUnitListening, TakesAnImageAndComparesItsFlash) {
    const FlashCase& c = GetParam();
    ScratchDir dir;
    const Bytes image = test_image(100);
    write_file(dir / "image.bin", image);
    Bytes sent = image;
    if (c.damaged_byte < sent.size()) sent[c.damaged_byte] ^= 0x40;

    ListeningUnit line(dir, {"--scenario", "raw_answer=2", "--expect", dir / "image.bin", "--flash-out",
                             dir / "flash.bin", "--transcript", dir / "wire.txt"});
    ASSERT_TRUE(write_bytes(line.host, raw_boot_command()));
    EXPECT_EQ(hex(read_bytes(line.host, 8)), hex(raw_boot_answer_2() + Bytes{0x03}));
    ASSERT_TRUE(write_bytes(line.host, packet_of(sent, 0)));
    EXPECT_EQ(read_bytes(line.host, 1), Bytes{0xAA});
    ASSERT_TRUE(write_bytes(line.host, packet_of(sent, 1)));
    EXPECT_EQ(read_bytes(line.host, 2), (Bytes{0xAA, c.verification}));
    line.hang_up();

    EXPECT_EQ(line.unit->wait(), c.status) << line.unit->stderr_text();
    EXPECT_EQ(line.unit->rest_of_stdout(),
              std::string("summary packets=2 accepted=2 resent=0 blocks=2 flash=") + c.flash + "\n");
    const std::string flash = file_text(dir / "flash.bin");
    EXPECT_EQ(Bytes(flash.begin(), flash.end()), sent) << "the image's 100 bytes, as stored";
    const std::string wire = file_text(dir / "wire.txt");
    EXPECT_EQ(wire.substr(0, 17), "   0.000000 open\n");
    EXPECT_NE(wire.find("unit> " + hex(raw_boot_answer_2()) + "\n"), std::string::npos) << wire;
    EXPECT_EQ(last_line(wire).substr(12), "close");
    EXPECT_FALSE(file_exists(line.socket_path)) << "the socket is removed at the end";
}

INSTANTIATE_TEST_SUITE_P(Images, TarvoUnitListening,
                         testing::Values(FlashCase{"SameImage", SIZE_MAX, 0xDD, 0, "match"},
                                         FlashCase{"OneByteDiffers", 70, 0xEE, 1, "differs"}),
                         [](const testing::TestParamInfo<FlashCase>& info) { return std::string(info.param.name); });

TEST(TarvoUnitConnecting, AsksForAResendAndStoresTheBlockOnce) {
    ScratchDir dir;
    const int listening = listen_socket(dir / "host.sock");
    ASSERT_GE(listening, 0);
    UnitProcess unit({"--connect", dir / "host.sock", "--scenario", "resend_block=0"});
    const int host = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(host, 0);
    close(listening);

    const Bytes image = test_image(64);
    ASSERT_TRUE(write_bytes(host, raw_boot_command()));
    EXPECT_EQ(read_bytes(host, 8), RAW_ANSWER_1 + Bytes{0x03});
    ASSERT_TRUE(write_bytes(host, packet_of(image, 0)));
    EXPECT_EQ(read_bytes(host, 1), Bytes{0x55});
    ASSERT_TRUE(write_bytes(host, packet_of(image, 0)));
    EXPECT_EQ(read_bytes(host, 1), Bytes{0xAA});
    close(host);

    EXPECT_EQ(unit.wait(), 0) << unit.stderr_text();
    EXPECT_EQ(unit.rest_of_stdout(), "summary packets=2 accepted=1 resent=1 blocks=1 flash=unchecked\n");
}

// unplug_block: the unit closes its line when the packet has arrived, as an
// adapter pulled out of its socket would.
TEST(TarvoUnitConnecting, AnUnplugFaultClosesTheLine) {
    ScratchDir dir;
    ListeningUnit line(dir, {"--scenario", "unplug_block=1,blocks=3,image=none", "--transcript", dir / "wire.txt"});
    const Bytes image = test_image(192);
    ASSERT_TRUE(write_bytes(line.host, raw_boot_command()));
    EXPECT_EQ(read_bytes(line.host, 8), RAW_ANSWER_1 + Bytes{0x03});
    ASSERT_TRUE(write_bytes(line.host, packet_of(image, 0)));
    EXPECT_EQ(read_bytes(line.host, 1), Bytes{0xAA});
    ASSERT_TRUE(write_bytes(line.host, packet_of(image, 1)));
    bool eof = false;
    EXPECT_EQ(read_bytes(line.host, 1, 2000, &eof), Bytes{});
    EXPECT_TRUE(eof) << "the host sees its line go";

    EXPECT_EQ(line.unit->wait(), 0) << line.unit->stderr_text();
    EXPECT_EQ(line.unit->rest_of_stdout(), "summary packets=2 accepted=1 resent=0 blocks=1 flash=unchecked\n");
    EXPECT_EQ(last_line(file_text(dir / "wire.txt")).substr(12), "unplug");
}

TEST(TarvoUnitConnecting, SigtermEndsCleanlyAndStillWritesItsFiles) {
    ScratchDir dir;
    const Bytes image = test_image(128);
    write_file(dir / "image.bin", image);
    ListeningUnit line(
        dir, {"--expect", dir / "image.bin", "--flash-out", dir / "flash.bin", "--transcript", dir / "wire.txt"});
    ASSERT_TRUE(write_bytes(line.host, raw_boot_command()));
    EXPECT_EQ(read_bytes(line.host, 8), RAW_ANSWER_1 + Bytes{0x03});
    ASSERT_TRUE(write_bytes(line.host, packet_of(image, 0)));
    EXPECT_EQ(read_bytes(line.host, 1), Bytes{0xAA});

    line.unit->signal(SIGTERM);
    EXPECT_EQ(line.unit->wait(), 1) << "half an image differs from the whole";
    EXPECT_EQ(line.unit->rest_of_stdout(), "summary packets=1 accepted=1 resent=0 blocks=1 flash=differs\n");
    const std::string flash = file_text(dir / "flash.bin");
    EXPECT_EQ(Bytes(flash.begin(), flash.end()), Bytes(image.begin(), image.begin() + 64));
    EXPECT_NE(file_text(dir / "wire.txt").find("unit> AA"), std::string::npos);
}

// --pty: the slave is raw before the host touches it, so bytes a terminal
// would act on (CR, ^C, ^S, ^Q, ^Z, DEL) reach the unit unchanged; the
// unit's line ends when the host closes the slave.
TEST(TarvoUnitPty, ServesARawPseudoTerminalUntilTheHostClosesIt) {
    UnitProcess unit({"--pty"});
    const std::string announced = unit.read_line();
    ASSERT_EQ(announced.rfind("pty /dev/", 0), 0u) << announced;
    const std::string slave_path = announced.substr(4);
    // The unit has met the master's hang-up (nobody has the slave open) and
    // waits for the host: no hang-up counts before the host opens it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!unit.asleep() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_TRUE(unit.asleep()) << "the unit does not wait for the host";

    const int host = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    const Bytes awkward = {0x0D, 0x0A, 0x03, 0x13, 0x11, 0x1A, 0x7F, 0x04, 0x1C, 0x15, 0x08, 0x00};
    Bytes block(64);
    for (size_t i = 0; i < block.size(); ++i) block[i] = awkward[i % awkward.size()];
    const Bytes command = raw_boot_command();
    ASSERT_EQ(write(host, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    EXPECT_EQ(read_bytes(host, 8), RAW_ANSWER_1 + Bytes{0x03});
    const Bytes packet = block_packet(block.data());
    ASSERT_EQ(write(host, packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
    EXPECT_EQ(read_bytes(host, 1), Bytes{0xAA}) << "the packet arrived unchanged";
    close(host);

    EXPECT_EQ(unit.wait(), 0) << unit.stderr_text();
    EXPECT_EQ(unit.rest_of_stdout(), "summary packets=1 accepted=1 resent=0 blocks=1 flash=unchecked\n");
}

// --line on a tty (here the slave of a pseudo-terminal whose master plays the
// host): the port is set raw at the given rate, and hanging up ends the line.
TEST(TarvoUnitSerialLine, ServesATtyUntilItHangsUp) {
    const int host = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    ASSERT_EQ(grantpt(host), 0);
    ASSERT_EQ(unlockpt(host), 0);
    char slave[128];
    ASSERT_EQ(ptsname_r(host, slave, sizeof slave), 0);

    UnitProcess unit({"--line", slave, "--baud", "115200", "--scenario", "resend_block=0:1"});
    // Until the unit has set the port raw the tty echoes what the host
    // writes; a zero byte (which the unit ignores) that stays unanswered
    // tells that it has.
    bool raw = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!raw && std::chrono::steady_clock::now() < limit) {
        ASSERT_EQ(write(host, "", 1), 1);
        raw = read_bytes(host, 1, 50).empty();
        if (!raw) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(raw) << "the port still echoes";
    const Bytes command = raw_boot_command();
    ASSERT_EQ(write(host, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    EXPECT_EQ(read_bytes(host, 8), RAW_ANSWER_1 + Bytes{0x03});
    const Bytes packet = packet_of(test_image(64), 0);
    for (const uint8_t expected : {0x55, 0xAA}) {
        ASSERT_EQ(write(host, packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
        EXPECT_EQ(read_bytes(host, 1), Bytes{expected});
    }
    close(host);

    EXPECT_EQ(unit.wait(), 0) << unit.stderr_text();
    EXPECT_EQ(unit.rest_of_stdout(), "summary packets=2 accepted=1 resent=1 blocks=1 flash=unchecked\n");
}

}  // namespace
