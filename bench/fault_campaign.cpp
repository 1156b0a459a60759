// The fault campaign: a simulated unit flashed again and again, with one
// fault injected at one point of each run, and after each run the checks
// that matter to a station: the result is "flashed" only when the unit holds
// exactly the image and confirmed it; the record tells what happened; the
// adapter is closed; no descriptor, thread or process is left; and a second,
// clean run flashes the same unit. At the end it prints a table, fault by
// point (bench/fault_campaign.h has the points and faults; docs/reliability.md
// what the table says).
//
//   bench_fault_campaign [--whole] [--seed N] [--real-stalls] [--fault NAME]
//
// Sampled (the default): every point of the bootloader entry and a seeded
// spread of blocks; --whole: every one of the 981 blocks for every fault
// that runs on the virtual clock. Faults that need a process of their own
// (the stop signals, the record's disk) run tarvo-flash-simtest as a child;
// --real-stalls adds the host held off its core for real (SIGSTOP, then
// SIGCONT) at the points of the entry, through tarvo-flash-sim on the real
// clock. Exit status 1 when a false success, something left behind, an
// unrecoverable unit, a wrong record or a stall shorter than every time
// limit that failed a run was seen.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/image/image_source.h"
#include "app/run/flash_result.h"
#include "app/run/run_record.h"
#include "firmware/firmware.h"
#include "platform/os_services.h"
#include "platform/os_virtual_clock.h"
#include "programming/tprogramming.h"
#include "sim/sim_control.h"
#include "sim/sim_unit.h"
#include "status/status_codes.h"

namespace {

constexpr uint32_t BLOCKS = 981;
constexpr int WRONG_BYTE = 0x58;
constexpr uint32_t UNIT_ADAPTER = 0;

// ---- Points and faults --------------------------------------------------------------

enum class Way { raw, hamming };

struct Point {
    std::string name;
    Way way = Way::raw;
    bool before_open = false;  // at the host's first driver call
    SimRaisePoint at = SimRaisePoint::none;
    uint32_t block = 0;
    RunStage stage = RunStage::open;  // the stage a run that fails there has reached at least
};

enum class FaultKind {
    power,
    unplug,
    noise,
    wrong_byte,
    missing_byte,
    stall,
    deadline,
    signal,
    log_full,
    log_unwritable
};

struct Fault {
    std::string name;
    FaultKind kind;
    uint32_t ms = 0;  // noise: the burst's length; stall: how long the host is held off
    int signal = 0;
    bool child = false;  // runs as a process of its own
};

std::vector<Fault> all_faults() {
    std::vector<Fault> faults = {
        {"power lost", FaultKind::power},
        {"adapter pulled", FaultKind::unplug},
        {"noise 1 ms", FaultKind::noise, 1},
        {"noise 10 ms", FaultKind::noise, 10},
        {"noise 100 ms", FaultKind::noise, 100},
        {"noise 1500 ms", FaultKind::noise, 1500},
        {"wrong byte", FaultKind::wrong_byte},
        {"missing byte", FaultKind::missing_byte},
        {"stall 10 ms", FaultKind::stall, 10},
        {"stall 50 ms", FaultKind::stall, 50},
        {"stall 200 ms", FaultKind::stall, 200},
        {"stall 500 ms", FaultKind::stall, 500},
        {"stall 1500 ms", FaultKind::stall, 1500},
        {"deadline", FaultKind::deadline},
        {"SIGINT", FaultKind::signal, 0, SIGINT, true},
        {"SIGTERM", FaultKind::signal, 0, SIGTERM, true},
        {"SIGHUP", FaultKind::signal, 0, SIGHUP, true},
        {"log ENOSPC", FaultKind::log_full, 0, 0, true},
        {"log unwritable", FaultKind::log_unwritable, 0, 0, true},
    };
    return faults;
}

Point unit_point(const std::string& name, Way way, SimRaisePoint at, RunStage stage, uint32_t block = 0) {
    Point p;
    p.name = name;
    p.way = way;
    p.at = at;
    p.stage = stage;
    p.block = block;
    return p;
}

std::vector<Point> campaign_points(bool whole, uint64_t seed) {
    std::vector<Point> points;
    Point first;
    first.name = "before open";
    first.before_open = true;
    points.push_back(first);
    points.push_back(unit_point("open", Way::raw, SimRaisePoint::open, RunStage::open));
    points.push_back(unit_point("raw command", Way::raw, SimRaisePoint::boot, RunStage::bootloader));
    points.push_back(unit_point("raw answer", Way::raw, SimRaisePoint::answer, RunStage::bootloader));
    points.push_back(unit_point("H: raw command", Way::hamming, SimRaisePoint::boot, RunStage::bootloader));
    points.push_back(unit_point("H: Hamming frame", Way::hamming, SimRaisePoint::hamming, RunStage::bootloader));
    points.push_back(unit_point("H: its answer", Way::hamming, SimRaisePoint::answer, RunStage::bootloader));
    points.push_back(unit_point("ready byte", Way::raw, SimRaisePoint::ready, RunStage::bootloader));
    std::vector<uint32_t> blocks;
    if (whole) {
        for (uint32_t b = 0; b < BLOCKS; ++b) blocks.push_back(b);
    } else {
        blocks = {0, 1, 2, 490, 979, 980};
        std::mt19937_64 random(seed);
        for (int i = 0; i < 6; ++i) blocks.push_back(static_cast<uint32_t>(random() % BLOCKS));
        std::sort(blocks.begin(), blocks.end());
        blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    }
    for (uint32_t b : blocks) {
        points.push_back(
            unit_point("block " + std::to_string(b), Way::raw, SimRaisePoint::block, RunStage::transfer, b));
    }
    points.push_back(unit_point("verification", Way::raw, SimRaisePoint::verify, RunStage::transfer));
    Point record;
    record.name = "record";
    record.stage = RunStage::done;
    points.push_back(record);
    return points;
}

bool is_record_point(const Point& p) { return p.name == "record"; }
bool is_record_fault(const Fault& f) { return f.kind == FaultKind::log_full || f.kind == FaultKind::log_unwritable; }

// The faults a point takes: the record's faults only the record's point, and
// no other fault that one.
bool applies(const Fault& f, const Point& p) {
    if (is_record_fault(f) || is_record_point(p)) return is_record_fault(f) && is_record_point(p);
    if (f.kind == FaultKind::signal) return !p.before_open;  // a signal before the run is no run
    return true;
}

// ---- One cell of the table ------------------------------------------------------

struct Cell {
    uint32_t injected = 0;
    uint32_t flashed = 0;
    uint32_t failed_honestly = 0;
    uint32_t false_successes = 0;
    uint32_t left_behind = 0;
    uint32_t unrecoverable = 0;
    uint32_t record_wrong = 0;
    uint32_t stalls_failed = 0;               // a stall shorter than every time limit failed the run
    std::map<std::string, uint32_t> endings;  // "stage status" of the failed runs
    std::vector<std::string> notes;           // the first few findings, for the report

    // Adds another cell's counts (not its endings nor its notes).
    void add_counts(const Cell& other) {
        injected += other.injected;
        flashed += other.flashed;
        failed_honestly += other.failed_honestly;
        false_successes += other.false_successes;
        left_behind += other.left_behind;
        unrecoverable += other.unrecoverable;
        record_wrong += other.record_wrong;
        stalls_failed += other.stalls_failed;
    }
};

void note(Cell& cell, const std::string& text) {
    if (cell.notes.size() < 3) cell.notes.push_back(text);
}

// A run that told of success: flashed when the unit holds the image, else a
// false success, noted with what told it.
void count_told_success(Cell& cell, bool holds, const char* told) {
    if (holds) {
        ++cell.flashed;
    } else {
        ++cell.false_successes;
        note(cell, std::string(told) + ", but the unit does not hold the image");
    }
}

std::string status_word(uint32_t status) {
    const std::string text = status_name(status);
    const size_t colon = text.find(": ");
    if (colon == std::string::npos || text.size() < colon + 3) return text;
    return text.substr(colon + 2, text.size() - colon - 3);
}

// ---- What the process holds -------------------------------------------------------

size_t entries_in(const char* folder) {
    size_t n = 0;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ++n;
        }
        closedir(dir);
    }
    return n;
}

struct Holdings {
    size_t descriptors = 0;
    size_t threads = 0;
    bool operator==(const Holdings& other) const {
        return descriptors == other.descriptors && threads == other.threads;
    }
};

Holdings holdings() { return Holdings{entries_in("/proc/self/fd"), entries_in("/proc/self/task")}; }

// Children of this process still there (the campaign is their subreaper).
bool children_left() {
    int status = 0;
    return waitpid(-1, &status, WNOHANG) >= 0;
}

// ---- In-process runs on the virtual clock ------------------------------------------

SimScenario base_scenario(Way way) {
    SimScenario s = sim_default_scenario();
    if (way == Way::hamming) s.unit.raw_answer = SimRawAnswer::none;
    return s;
}

bool unit_holds_image() {
    const std::vector<uint8_t>& flash = sim_unit_flash(UNIT_ADAPTER);
    const SimUnitCounters counters = sim_unit_counters(UNIT_ADAPTER);
    return flash.size() >= firmware_image_size && std::memcmp(flash.data(), firmware_image, firmware_image_size) == 0 &&
           counters.verified && counters.verification == 0xDD;
}

// Injects the fault when the run reaches the point.
class Injector : public SimFaultHook {
public:
    Injector(const Fault& fault, const Point& point) : fault_(fault), point_(point) {}
    TProgramming* engine = nullptr;
    bool fired = false;

    void host_call(const char* function) override {
        (void)function;
        if (point_.before_open && !fired) inject(os_tick_us());
        if (stall_pending_) {
            stall_pending_ = false;
            os_virtual_set_us(os_tick_us() + static_cast<uint64_t>(fault_.ms) * 1000u);
        }
    }

    void unit_point(uint32_t adapter, SimRaisePoint point, uint32_t block, uint64_t at_us) override {
        if (adapter != UNIT_ADAPTER || fired || point_.before_open || point != point_.at) return;
        if (point == SimRaisePoint::block && block != point_.block) return;
        inject(at_us);
    }

private:
    void inject(uint64_t at_us) {
        fired = true;
        switch (fault_.kind) {
            case FaultKind::power: sim_fault_power(UNIT_ADAPTER, false); break;
            case FaultKind::unplug: sim_fault_unplug(UNIT_ADAPTER, at_us); break;
            case FaultKind::noise:
                sim_fault_noise_burst(UNIT_ADAPTER, at_us, at_us + static_cast<uint64_t>(fault_.ms) * 1000u);
                break;
            case FaultKind::wrong_byte:
            case FaultKind::missing_byte: {
                // At the last block the unit's next send is that block's
                // answer; the fault is meant for the verification byte after it.
                const uint32_t skip = point_.at == SimRaisePoint::verify ? 1 : 0;
                sim_fault_next_send(UNIT_ADAPTER, fault_.kind == FaultKind::wrong_byte ? WRONG_BYTE : SIM_NO_BYTE,
                                    skip);
                break;
            }
            case FaultKind::stall: stall_pending_ = true; break;
            case FaultKind::deadline:
                if (engine != nullptr) engine->set_deadline(std::max<uint64_t>(os_tick_ms(), 1));
                break;
            case FaultKind::signal:
            case FaultKind::log_full:
            case FaultKind::log_unwritable: break;
        }
    }

    const Fault& fault_;
    const Point& point_;
    bool stall_pending_ = false;
};

FlashResult flash_in_process(SimFaultHook* hook, Injector* injector) {
    auto engine = std::make_unique<TProgramming>(0);
    if (injector != nullptr) injector->engine = engine.get();
    const LoadedImage image = builtin_image();
    FlashJob job;
    job.unit_address = 5;
    job.image = &image;
    sim_set_fault_hook(hook);
    const FlashResult result = run_flash(*engine, job);
    engine.reset();  // closes the adapter, as the programme does before its prompt
    sim_set_fault_hook(nullptr);
    return result;
}

// The record's own account of a failed run agrees with what happened.
std::string record_fault(const FlashResult& result, const Fault& fault, const Point& point) {
    FlashResult back;
    if (!run_record_from_json(run_record_json(result), back)) return "the record does not read back";
    if (std::string(result_word(back)) != result_word(result)) return "the record's result differs";
    if (result.flashed()) {
        if (back.status != 0 || back.stage_reached != RunStage::done) return "flashed, but not so recorded";
        return "";
    }
    if (back.status == 0) return "a failure recorded with status 0";
    if (back.advice.empty()) return "a failure with no advice";
    if (static_cast<int>(back.stage_reached) < static_cast<int>(point.stage)) {
        return std::string("recorded at stage ") + run_stage_word(back.stage_reached) + ", before the fault's point";
    }
    if (fault.kind == FaultKind::deadline && back.stopped != StopCause::deadline) return "the deadline not recorded";
    if (fault.kind != FaultKind::deadline && back.stopped != StopCause::none) return "a stop recorded that was none";
    return "";
}

void run_in_process(const Fault& fault, const Point& point, Cell& cell) {
    sim_reset(base_scenario(point.way));
    const Holdings before = holdings();
    Injector injector(fault, point);
    const FlashResult result = flash_in_process(&injector, &injector);
    if (!injector.fired) return;  // the run never came there
    ++cell.injected;

    const bool holds = unit_holds_image();
    const std::string ending = run_stage_word(result.stage_reached) + std::string(" ") + status_word(result.status);
    if (result.flashed()) {
        count_told_success(cell, holds, "flashed");
    } else {
        ++cell.failed_honestly;
        ++cell.endings[ending];
        if (fault.kind == FaultKind::stall) {
            ++cell.stalls_failed;
            note(cell, "a stall of " + std::to_string(fault.ms) + " ms failed the run: " + ending);
        }
    }
    const std::string wrong = record_fault(result, fault, point);
    if (!wrong.empty()) {
        ++cell.record_wrong;
        note(cell, wrong + " (" + ending + ")");
    }
    if (sim_adapter_open(UNIT_ADAPTER) || !(holdings() == before)) {
        ++cell.left_behind;
        note(cell, "the adapter, a descriptor or a thread was left");
    }

    // The operator's next try, a while later, on the same unit: power back,
    // adapter plugged in again.
    sim_fault_power(UNIT_ADAPTER, true);
    os_virtual_set_us(os_tick_us() + 2000000);
    sim_fault_replug(UNIT_ADAPTER, os_tick_us());
    const FlashResult again = flash_in_process(nullptr, nullptr);
    if (!again.flashed() || !unit_holds_image()) {
        ++cell.unrecoverable;
        note(cell, "the next clean run: " + std::string(run_stage_word(again.stage_reached)) + " " +
                       status_word(again.status));
    }
}

// ---- Runs in a process of their own ---------------------------------------------

struct ChildRun {
    int exit_status = -1;  // -1: did not exit normally
    std::string out;
    std::string err;
    std::vector<std::string> log_lines;
    std::vector<uint8_t> flash;
    std::string transcript;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string scratch_folder() {
    static std::string folder;
    if (folder.empty()) {
        char name[] = "/tmp/fault-campaign-XXXXXX";
        folder = mkdtemp(name) != nullptr ? name : "/tmp";
    }
    return folder;
}

// Runs `programme --batch --log LOG 5` with the scenario; `stop_ms` > 0: the
// run stops itself (a SIGSTOP in the scenario) and is continued that long after.
ChildRun run_child(const std::string& programme, const std::string& scenario, const std::string& log,
                   uint32_t stop_ms = 0) {
    const std::string folder = scratch_folder();
    const std::string out = folder + "/out", err = folder + "/err", flash = folder + "/flash",
                      transcript = folder + "/transcript";
    std::remove(flash.c_str());
    std::remove(transcript.c_str());
    ChildRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        setenv("TARVO_SIM_SCENARIO", scenario.c_str(), 1);
        setenv("TARVO_SIM_FLASH", flash.c_str(), 1);
        setenv("TARVO_SIM_TRANSCRIPT", transcript.c_str(), 1);
        execl(programme.c_str(), programme.c_str(), "--batch", "--log", log.c_str(), "5", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, stop_ms != 0 ? WUNTRACED : 0) < 0) break;
        if (WIFSTOPPED(status)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stop_ms));
            kill(pid, SIGCONT);
            continue;
        }
        break;
    }
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    run.out = read_file(out);
    run.err = read_file(err);
    struct stat log_file {};
    const bool regular = stat(log.c_str(), &log_file) == 0 && S_ISREG(log_file.st_mode);
    std::istringstream lines(regular ? read_file(log) : std::string());
    for (std::string line; std::getline(lines, line);) run.log_lines.push_back(line);
    const std::string bytes = read_file(flash);
    run.flash.assign(bytes.begin(), bytes.end());
    run.transcript = read_file(transcript);
    return run;
}

bool child_flash_is_image(const ChildRun& run) {
    return run.flash.size() >= firmware_image_size &&
           std::memcmp(run.flash.data(), firmware_image, firmware_image_size) == 0;
}

// The adapter's last open in the transcript is followed by its close.
bool child_closed_adapter(const ChildRun& run) {
    const size_t open = run.transcript.rfind(" open\n");
    if (open == std::string::npos) return true;  // never opened
    return run.transcript.find(" close\n", open) != std::string::npos;
}

std::string raise_point_text(const Point& p) {
    switch (p.at) {
        case SimRaisePoint::open: return "open";
        case SimRaisePoint::boot: return "boot";
        case SimRaisePoint::answer: return "answer";
        case SimRaisePoint::hamming: return "hamming";
        case SimRaisePoint::ready: return "ready";
        case SimRaisePoint::block: return "block:" + std::to_string(p.block);
        case SimRaisePoint::verify: return "verify";
        case SimRaisePoint::none: break;
    }
    return "";
}

std::string way_text(Way way) { return way == Way::hamming ? "raw_answer=none," : ""; }

void run_as_child(const std::string& simtest, const Fault& fault, const Point& point, Cell& cell) {
    const std::string log = scratch_folder() + "/log";
    std::remove(log.c_str());
    std::string scenario = way_text(point.way);
    std::string log_path = log;
    int want_exit = 0;
    if (fault.kind == FaultKind::signal) {
        scenario += std::string("raise=") +
                    (fault.signal == SIGINT    ? "SIGINT"
                     : fault.signal == SIGTERM ? "SIGTERM"
                                               : "SIGHUP") +
                    "@" + raise_point_text(point);
        want_exit = 128 + fault.signal;
    } else if (fault.kind == FaultKind::log_full) {
        log_path = "/dev/full";
        want_exit = 5;
    } else {
        log_path = scratch_folder();  // a folder: no file can be appended to
        want_exit = 5;
    }
    ++cell.injected;
    const ChildRun run = run_child(simtest, scenario, log_path);
    const bool holds = child_flash_is_image(run);
    const bool told_flashed = run.out.find("Device is flashed successfully.") != std::string::npos;

    if (fault.kind == FaultKind::signal) {
        if (run.exit_status == 0 || told_flashed) {
            count_told_success(cell, holds, "told flashed");
        } else {
            ++cell.failed_honestly;
            ++cell.endings["interrupted " + std::to_string(run.exit_status)];
        }
        nlohmann::json record;
        if (run.log_lines.size() == 1) record = nlohmann::json::parse(run.log_lines[0], nullptr, false);
        const bool record_right = run.log_lines.size() == 1 && record.is_object() &&
                                  record.value("result", "") == "interrupted" &&
                                  record.value("stopped", "") == "signal" &&
                                  record.value("exit_status", -1) == want_exit && run.exit_status == want_exit;
        if (!record_right) {
            ++cell.record_wrong;
            note(cell, "exit " + std::to_string(run.exit_status) + ", " + std::to_string(run.log_lines.size()) +
                           " records: " + (run.log_lines.empty() ? std::string() : run.log_lines[0].substr(0, 160)));
        }
    } else {
        // The record cannot be had: exit status 5, and the unit's outcome
        // still told (ENOSPC: the run took place and flashed the unit; a log
        // that cannot be opened: nothing was done).
        const bool ran = fault.kind == FaultKind::log_full;
        const bool right = run.exit_status == want_exit &&
                           (ran ? told_flashed && holds : !told_flashed && run.flash.empty()) &&
                           run.err.find(ran ? "could not be written" : "cannot open the log") != std::string::npos;
        if (ran && holds) ++cell.flashed;
        if (!ran) {
            ++cell.failed_honestly;
            ++cell.endings["log refused 5"];
        }
        if (!right) {
            ++cell.record_wrong;
            note(cell, "exit " + std::to_string(run.exit_status) + ", stderr: " + run.err.substr(0, 160));
        }
    }
    if (!child_closed_adapter(run) || children_left()) {
        ++cell.left_behind;
        note(cell, "the adapter was not closed, or a process was left");
    }
    // The next clean run flashes (a process of its own: a world of its own).
    const std::string again_log = scratch_folder() + "/again";
    std::remove(again_log.c_str());
    const ChildRun again = run_child(simtest, way_text(point.way), again_log);
    if (again.exit_status != 0 || !child_flash_is_image(again)) {
        ++cell.unrecoverable;
        note(cell, "the next clean run exited " + std::to_string(again.exit_status));
    }
}

// The host held off its core for real: tarvo-flash-sim on the real clock
// stops itself at the point (SIGSTOP) and is continued `ms` later.
void run_real_stall(const std::string& sim, const Fault& fault, const Point& point, Cell& cell) {
    const std::string log = scratch_folder() + "/real-log";
    std::remove(log.c_str());
    ++cell.injected;
    const std::string scenario = way_text(point.way) + "raise=SIGSTOP@" + raise_point_text(point);
    const ChildRun run = run_child(sim, scenario, log, fault.ms);
    const bool holds = child_flash_is_image(run);
    if (run.exit_status == 0) {
        count_told_success(cell, holds, "flashed");
    } else {
        ++cell.failed_honestly;
        ++cell.stalls_failed;
        std::string ending = "exit " + std::to_string(run.exit_status);
        if (run.log_lines.size() == 1) {
            const nlohmann::json record = nlohmann::json::parse(run.log_lines[0], nullptr, false);
            if (record.is_object()) {
                ending = record.value("stage_reached", "") + " " + record.value("status_name", "");
            }
        }
        ++cell.endings[ending];
        note(cell, "a real stall of " + std::to_string(fault.ms) + " ms failed the run: " + ending);
    }
    if (run.log_lines.size() != 1) ++cell.record_wrong;
    if (!child_closed_adapter(run) || children_left()) ++cell.left_behind;
}

// ---- The report ----------------------------------------------------------------------

struct Row {
    std::string fault;
    std::string point;
    Cell cell;
};

std::string cell_text(uint32_t n) { return std::to_string(n); }

void print_table(const std::vector<Row>& rows, bool whole) {
    std::printf(
        "\n| fault | point | injected | flashed | failed honestly | false successes | left behind | "
        "unrecoverable | record wrong | how the failed runs ended |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        const Cell& c = row.cell;
        if (c.injected == 0) continue;
        std::string endings;
        for (const auto& [ending, n] : c.endings) {
            if (!endings.empty()) endings += "; ";
            endings += ending + (n > 1 ? " x" + std::to_string(n) : "");
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", row.fault.c_str(), row.point.c_str(),
                    cell_text(c.injected).c_str(), cell_text(c.flashed).c_str(), cell_text(c.failed_honestly).c_str(),
                    cell_text(c.false_successes).c_str(), cell_text(c.left_behind).c_str(),
                    cell_text(c.unrecoverable).c_str(), cell_text(c.record_wrong).c_str(), endings.c_str());
    }
    (void)whole;
}

// Merges the rows of the blocks into one row per fault ("blocks": all of them).
std::vector<Row> folded(const std::vector<Row>& rows) {
    std::vector<Row> out;
    std::map<std::string, size_t> block_row;
    for (const Row& row : rows) {
        if (row.point.rfind("block ", 0) != 0) {
            out.push_back(row);
            continue;
        }
        auto found = block_row.find(row.fault);
        if (found == block_row.end()) {
            block_row[row.fault] = out.size();
            out.push_back(Row{row.fault, "blocks", row.cell});
            continue;
        }
        Cell& c = out[found->second].cell;
        c.add_counts(row.cell);
        for (const auto& [ending, n] : row.cell.endings) c.endings[ending] += n;
        for (const std::string& n : row.cell.notes) note(c, n);
    }
    return out;
}

std::string sibling(const char* argv0, const char* name) {
    std::string self = argv0;
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
    bool whole = false;
    bool real_stalls = false;
    uint64_t seed = 1;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--whole") {
            whole = true;
        } else if (arg == "--real-stalls") {
            real_stalls = true;
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--fault" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--whole] [--seed N] [--real-stalls] [--fault NAME]\n", argv[0]);
            return 2;
        }
    }
    // Processes a child leaves behind come to this one, which looks for them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::string simtest = sibling(argv[0], "tarvo-flash-simtest");
    const std::string sim = sibling(argv[0], "tarvo-flash-sim");

    const auto started = std::chrono::steady_clock::now();
    std::printf("fault campaign: %s, seed %" PRIu64 "\n", whole ? "whole" : "sampled", seed);
    std::fflush(stdout);
    const std::vector<Point> points = campaign_points(whole, seed);
    std::vector<Row> rows;
    for (const Fault& fault : all_faults()) {
        if (!only.empty() && fault.name != only) continue;
        // The signals and the record's faults run as processes: the blocks
        // are spread for them even in the whole campaign.
        const std::vector<Point> fault_points = fault.child && whole ? campaign_points(false, seed) : points;
        for (const Point& point : fault_points) {
            if (!applies(fault, point)) continue;
            Row row{fault.name, point.name, {}};
            if (fault.child) {
                run_as_child(simtest, fault, point, row.cell);
            } else {
                run_in_process(fault, point, row.cell);
            }
            rows.push_back(row);
        }
        std::fprintf(stderr, "%s: done\n", fault.name.c_str());
    }
    if (real_stalls) {
        for (const Fault& fault : all_faults()) {
            if (fault.kind != FaultKind::stall) continue;
            for (const Point& point : points) {
                if (point.at == SimRaisePoint::none || point.at == SimRaisePoint::block ||
                    point.at == SimRaisePoint::verify || point.at == SimRaisePoint::open) {
                    continue;
                }
                Row row{"real " + fault.name, point.name, {}};
                run_real_stall(sim, fault, point, row.cell);
                rows.push_back(row);
            }
            std::fprintf(stderr, "real %s: done\n", fault.name.c_str());
        }
    }

    const std::vector<Row> table = folded(rows);
    print_table(table, whole);
    Cell total;
    for (const Row& row : table) total.add_counts(row.cell);
    std::printf(
        "\nruns with a fault: %u; flashed %u, failed honestly %u; false successes %u, left behind %u, "
        "unrecoverable %u, wrong records %u, stalls that failed a run %u\n",
        total.injected, total.flashed, total.failed_honestly, total.false_successes, total.left_behind,
        total.unrecoverable, total.record_wrong, total.stalls_failed);
    for (const Row& row : table) {
        for (const std::string& n : row.cell.notes)
            std::printf("  %s at %s: %s\n", row.fault.c_str(), row.point.c_str(), n.c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("time: %.1f s\n", seconds);
    const bool clean = total.false_successes == 0 && total.left_behind == 0 && total.unrecoverable == 0 &&
                       total.record_wrong == 0 && total.stalls_failed == 0;
    return clean ? 0 : 1;
}
