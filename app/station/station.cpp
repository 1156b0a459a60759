// The station's session: its triggers, its cycles and its counts.
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/usage.h"
#include "app/gang/gang.h"
#include "app/gang/slot_map.h"
#include "app/run/adapter_snapshot.h"
#include "app/run/run_advice.h"
#include "app/run/run_id.h"
#include "app/run/run_start.h"
#include "app/station/adapter_wait.h"
#include "app/station/served_events.h"
#include "app/station/station.h"
#include "platform/os_services.h"
#include "platform/os_signals.h"
#include "platform/port_service.h"
#include "status/printable_text.h"

namespace {

// The longest line kept of standard input; the rest of a longer line is
// dropped (a scanner types some tens of characters).
constexpr size_t MAX_INPUT_LINE = 128;
// Lines read ahead while a cycle runs; past them the reading waits, so that
// input that never stops (a file, a stuck scanner) holds no more memory.
constexpr size_t MAX_PENDING_LINES = 64;
// How long the loop waits for a line before it looks at the stop signals.
constexpr uint32_t INPUT_WAIT_MS = 100;
// Cycles asked for over HTTP (--serve) and not begun yet, at most.
constexpr size_t MAX_REMOTE_CYCLES = 4;
// The tag a scanned serial number is stored under.
const char BOARD_SERIAL_TAG[] = "board_serial";
// What the operator is told when Ctrl-C comes while units are being flashed.
const char CYCLE_STOP_NOTICE[] = "Ctrl-C: the session ends after this cycle; press Ctrl-C again to stop the runs now.";
const char PLUG_STOP_NOTICE[] =
    "Ctrl-C: the session ends once the units being flashed are done; press Ctrl-C again to stop them now.";

// A line as the operator or the scanner gave it: without blanks around it
// and with any control character as '?'.
std::string scanned_text(const std::string& line) {
    // Spaces and tabs only: a line end (a serial sent over HTTP may hold one) shows as '?'.
    return printable_text(trimmed(line, " \t"));
}

// Standard input, line by line, read by a thread of its own, so that the
// loop can look at the stop signals and the adapters while nobody types.
// The thread reads the descriptor itself (no stdio lock is held while it
// waits) and lives until the process ends.
class StationInput {
public:
    enum class Got { nothing, line, quit };

    static StationInput& instance() {
        static StationInput* input = new StationInput;  // outlives the reading thread
        return *input;
    }

    // The next line within `wait_ms` (real time; 0: only what is there), as
    // scanned_text makes it. "q" and the end of input quit, save with
    // `runs_on_at_end` (a station started and stopped over HTTP runs on
    // without input): then the end is nothing, after `wait_ms`.
    Got next(std::string& text, uint32_t wait_ms, bool runs_on_at_end) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto ready = [&] { return !lines_.empty() || (ended_ && !runs_on_at_end); };
        if (wait_ms != 0) arrived_.wait_for(lock, std::chrono::milliseconds(wait_ms), ready);
        if (lines_.empty()) return ready() ? Got::quit : Got::nothing;
        text = scanned_text(lines_.front());
        lines_.pop_front();
        room_.notify_all();
        return text == "q" || text == "Q" ? Got::quit : Got::line;
    }

private:
    StationInput() {
        std::thread([this] { read_all(); }).detach();
    }

    void read_all() {
        std::string line;
        char buffer[256];
        for (;;) {
#ifdef _WIN32
            const int got = _read(0, buffer, sizeof buffer);
#else
            const ssize_t got = ::read(0, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
#endif
            if (got <= 0) break;
            for (int k = 0; k < static_cast<int>(got); ++k) {
                const char c = buffer[k];
                if (c == '\n') {
                    push(line);
                    line.clear();
                } else if (c != '\r' && line.size() < MAX_INPUT_LINE) {
                    line += c;
                }
            }
        }
        if (!line.empty()) push(line);
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        arrived_.notify_all();
    }

    void push(const std::string& line) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return lines_.size() < MAX_PENDING_LINES; });
        lines_.push_back(line);
        arrived_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable room_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

// --station=plug: the run of the unit plugged into a slot, on a thread of
// its own, so that a unit plugged into another slot meanwhile is flashed at
// once too.
struct SlotRun {
    std::thread thread;
    std::atomic<bool> done{false};
    std::vector<GangOutcome> outcomes;  // once done
};

// A slot of the station: its name and the adapter that serves it, by USB
// place or serial number (from the map or the command line).
struct StationSlot {
    std::string name;
    std::string adapter;
    bool armed = true;  // --station=plug: waiting for a unit
    // --station=plug: when its adapter was first seen listed while its port
    // could not be opened yet; none: not waiting.
    std::optional<uint64_t> settling_since_ms;
    std::unique_ptr<SlotRun> run;  // --station=plug: its unit's run, while there is one
};

// How long a freshly plugged adapter may take until its port can be opened:
// a new device node belongs to root for a moment, until the system gives it
// its group. A port still closed to this user after that is flashed anyway,
// and the run's refusal says why.
constexpr uint64_t PLUG_SETTLE_MS = 5000;

// True while the port of `adapter` (judged) cannot be opened yet, in the way
// of a freshly plugged one (no permission, or no device node yet).
bool port_not_ready(const ListedAdapter& adapter) {
    const port_access access = adapter.port.access;
    return access == port_access::no_permission || access == port_access::missing;
}

class Station {
public:
    Station(const RunOptions& options, Reporter& reporter, ServedEvents& served)
        : options_(options), reporter_(reporter), served_(served) {
        options_.session_id = new_run_id();
        options_.batch = true;  // a session ends without the Enter prompt
        counts_.session_id = options_.session_id;
    }
    // The server's controls call into this session: it stops first,
    // however the session ends.
    ~Station() { served_.finish(); }

    int run() {
        const int refused = read_slots();
        if (refused >= 0) return refused;
        if (!served_.start(options_, "station", view_slots(), controls(), reporter_)) {
            return exit_code(ExitStatus::usage);
        }
        // The session's image, judged once before any cycle; each unit's
        // run reads it again.
        const RunStart start = prepare_run(options_, run_identity_of(options_), false, reporter_);
        if (start.ended) return *start.ended;

        reporter_.session_began(options_.session_id);
        if (options_.station_plug) {
            plug_loop();
        } else {
            enter_loop();
        }
        counts_.ended = true;
        reporter_.session_ended(counts_);
        if (os_stop_signal() != 0) return os_stop_exit_status(os_stop_signal());
        return counts_.failed == 0 ? 0 : exit_code(ExitStatus::unit_failed);
    }

private:
    // ---- Over HTTP (--serve) -----------------------------------------------------------

    std::vector<ViewSlot> view_slots() const {
        std::vector<ViewSlot> slots;
        for (const StationSlot& slot : slots_) slots.push_back(ViewSlot{slot.name, slot.adapter});
        return slots;
    }

    // POST /api/cycle and /api/stop, on the server's thread: they queue a
    // trigger or the session's end and return at once.
    ServeControls controls() {
        ServeControls offered;
        offered.cycle = [this](const std::string& serial) -> std::string {
            if (options_.station_plug) return "with '--station=plug' a slot's cycle begins when its unit is plugged in";
            const std::lock_guard<std::mutex> held(remote_lock_);
            if (remote_stop_) return "the session is ending";
            if (remote_cycles_.size() >= MAX_REMOTE_CYCLES) {
                return std::to_string(MAX_REMOTE_CYCLES) + " cycles are waiting already";
            }
            remote_cycles_.push_back(scanned_text(serial.substr(0, MAX_INPUT_LINE)));
            return "";
        };
        offered.stop = [this]() -> std::string {
            const std::lock_guard<std::mutex> held(remote_lock_);
            if (remote_stop_) return "the session is ending already";
            remote_stop_ = true;
            return "";
        };
        return offered;
    }

    // Whether the session may be started and stopped over HTTP: then the end
    // of standard input does not end it.
    bool remote_control() const { return options_.serve && !options_.serve_token_path.empty(); }

    bool remote_stop() {
        const std::lock_guard<std::mutex> held(remote_lock_);
        return remote_stop_;
    }

    // A cycle asked for over HTTP, with its board's serial number ("" for none).
    bool remote_cycle(std::string& serial) {
        const std::lock_guard<std::mutex> held(remote_lock_);
        if (remote_cycles_.empty()) return false;
        serial = remote_cycles_.front();
        remote_cycles_.pop_front();
        return true;
    }

    // The slots from the map or the command line; an exit status when the
    // session cannot begin, else -1.
    int read_slots() {
        if (!options_.slots_path.empty()) {
            const SlotMapRead map = read_slot_map(options_.slots_path);
            if (!map.ok) {
                print_advice({map.error});
                return exit_code(ExitStatus::usage);
            }
            map_ = map.slots;
            scan_each_ = map.scan == ScanMode::each && map.slots.size() > 1;
            for (const SlotLine& line : map.slots)
                slots_.push_back(StationSlot{line.name, line.adapter, true, std::nullopt, nullptr});
            return -1;
        }
        for (const AdapterChoice& choice : options_.adapters) {
            if (choice.by == AdapterBy::serial || choice.by == AdapterBy::location) {
                slots_.push_back(StationSlot{choice.text, choice.text, true, std::nullopt, nullptr});
            } else if (options_.station_plug) {
                break;
            }
        }
        if (options_.station_plug && (slots_.empty() || slots_.size() != options_.adapters.size())) {
            print_usage_error("'--station=plug' needs its slots named, by '--slots', '--location' or '--serial'");
            return exit_code(ExitStatus::usage);
        }
        return -1;
    }

    // ---- Enter and scanned serial numbers ------------------------------------------

    // Waits for a line; false when the session ends instead (q, the end of
    // input, a stop signal, POST /api/stop). With `remote`, a cycle asked
    // for over HTTP counts as a line too (and sets *remote).
    bool next_line(std::string& text, bool* remote = nullptr) {
        for (;;) {
            if (os_stop_signal() != 0 || remote_stop()) return false;
            if (remote != nullptr && remote_cycle(text)) {
                *remote = true;
                reporter_.station_status("A cycle started over HTTP.");
                return true;
            }
            const StationInput::Got got = StationInput::instance().next(text, INPUT_WAIT_MS, remote_control());
            if (got != StationInput::Got::nothing) return got == StationInput::Got::line;
        }
    }

    void enter_loop() {
        for (;;) {
            const std::string ready =
                scan_each_ ? "Ready: press Enter, or scan the board in " + slots_.front().name + "; q ends the session."
                           : "Ready: press Enter, or scan the board's serial number; q ends the "
                             "session.";
            reporter_.station_prompt(ready);
            std::string first;
            bool remote = false;
            if (!next_line(first, &remote)) return;
            // The boards' serial numbers: none after Enter; else one for all,
            // or one per slot in the map's order. A cycle over HTTP carries
            // at most the first slot's when each slot has its own.
            std::vector<std::string> serials;
            if (!first.empty()) {
                serials.push_back(first);
                if (remote && scan_each_) serials.resize(slots_.size());
                for (size_t k = 1; !remote && scan_each_ && k < slots_.size(); ++k) {
                    const std::string next = "Scan the board in " + slots_[k].name + " (Enter: none).";
                    reporter_.station_status(next);
                    std::string text;
                    if (!next_line(text)) return;
                    serials.push_back(text);
                }
            }
            std::vector<GangUnit> units;
            if (!units_now(units)) continue;
            for (size_t k = 0; k < units.size(); ++k) {
                const std::string& serial = serials.size() == 1 ? serials[0] : k < serials.size() ? serials[k] : "";
                if (!serial.empty()) units[k].tags.push_back(RecordTag{BOARD_SERIAL_TAG, serial});
            }
            run_cycle(units);
            if (os_stop_signal() != 0) return;
        }
    }

    // The units of a cycle: every slot's adapter, every adapter chosen, or
    // the first that opens. False (and why) when a slot has no adapter.
    bool units_now(std::vector<GangUnit>& units) {
        if (map_.empty() && !options_.all_adapters && options_.adapters.empty()) {
            if (options_.wait) (void)wait_for_chosen_adapters(options_, reporter_, adapters_to_tell({}));
            units.push_back(GangUnit{"unit", AdapterChoice{}, "", {}});
            return true;
        }
        // The cycle's one look at the adapters.
        const AdapterSnapshot adapters =
            wait_for_chosen_adapters(options_, reporter_, adapters_to_tell(options_.adapters));
        std::string error;
        units = gang_units(options_, map_, adapters, &error);
        if (!error.empty()) {
            print_advice({error});
            return false;
        }
        if (units.empty()) {
            print_advice(no_adapter_advice());
            return false;
        }
        return true;
    }

    void run_cycle(const std::vector<GangUnit>& units) {
        RunOptions cycle = options_;
        cycle.gang_id = new_run_id();
        std::vector<GangOutcome> outcomes;
        // The first Ctrl-C lets the cycle's runs go on, and the session ends
        // after them; a second one, SIGTERM or SIGHUP stops them at once.
        (void)gang_run(cycle, units, reporter_, &outcomes, GangStop{os_stop_now_flag(), CYCLE_STOP_NOTICE});
        count_cycle(outcomes);
    }

    // A cycle's outcomes into the session's counts, and shown.
    void count_cycle(const std::vector<GangOutcome>& outcomes) {
        ++counts_.cycles;
        for (const GangOutcome& outcome : outcomes) ++(outcome.flashed() ? counts_.flashed : counts_.failed);
        reporter_.cycle_ended(outcomes, counts_);
    }

    // ---- Adapters plugged in --------------------------------------------------------

    // The listed adapter that serves `slot`: the only one at its USB place,
    // else the only one with its serial number; null when there is none or
    // more than one.
    static const ListedAdapter* adapter_of(const StationSlot& slot, const AdapterSnapshot& adapters, bool* by_place) {
        const ListedAdapter* found = nullptr;
        int count = 0;
        for (const ListedAdapter& adapter : adapters.adapters) {
            if (serves(slot, adapter)) {
                found = &adapter;
                *by_place = adapter.port.location == slot.adapter;
                ++count;
            }
        }
        return count == 1 ? found : nullptr;
    }

    static bool serves(const StationSlot& slot, const ListedAdapter& adapter) {
        return adapter.port.location == slot.adapter || adapter.serial == slot.adapter;
    }

    // Whether `adapter` may serve a slot waiting for its unit: its port is
    // judged, to tell a freshly plugged one.
    bool awaited(const ListedAdapter& adapter) const {
        for (const StationSlot& slot : slots_) {
            if (!slot.run && slot.armed && serves(slot, adapter)) return true;
        }
        return false;
    }

    // Starts the run of the unit plugged into `slot`, on a thread of its own.
    void start_slot_run(StationSlot& slot, GangUnit unit) {
        slot.run = std::make_unique<SlotRun>();
        SlotRun* run = slot.run.get();
        RunOptions cycle = options_;
        cycle.gang_id = new_run_id();
        reporter_.station_status(slot.name + ": flashing the unit plugged in.");
        run->thread = std::thread([this, run, cycle = std::move(cycle), unit = std::move(unit)] {
            (void)gang_run(cycle, {unit}, reporter_, &run->outcomes, GangStop{os_stop_now_flag(), ""}, true);
            {
                const std::lock_guard<std::mutex> held(runs_lock_);
                run->done = true;
            }
            run_ended_.notify_all();
        });
    }

    // Ends the runs that are done: their advice and verdicts,
    // and the session's counts. Returns how many are still going.
    size_t collect_slot_runs() {
        size_t going = 0;
        for (StationSlot& slot : slots_) {
            if (!slot.run) continue;
            if (!slot.run->done) {
                ++going;
                continue;
            }
            slot.run->thread.join();
            const std::vector<GangOutcome> outcomes = std::move(slot.run->outcomes);
            slot.run.reset();
            slot.armed = false;  // until its unit is pulled out
            print_gang_advice(outcomes);
            count_cycle(outcomes);
        }
        return going;
    }

    // Waits `ms` for the next look at the adapters: on the programme's
    // clock while nothing runs; in real time, or until a run ends, while
    // units are being flashed (a virtual clock then stands still, as it did
    // in the runs' own processes when they began).
    void wait_a_while(size_t going, uint32_t ms) {
        if (going == 0) {
            os_sleep_ms(ms);
            return;
        }
        std::unique_lock<std::mutex> lock(runs_lock_);
        run_ended_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const StationSlot& slot : slots_) {
                if (slot.run && slot.run->done) return true;
            }
            return false;
        });
    }

    void plug_loop() {
        reporter_.station_prompt("Ready: plug a unit into a slot; q ends the session.");
        std::deque<std::string> scanned;  // serial numbers for the next units plugged in
        bool ending = false;              // q, the end of input or Ctrl-C: no new runs
        bool noticed = false;
        for (;;) {
            const size_t going = collect_slot_runs();
            if (remote_stop()) ending = true;
            if (os_stop_signal() != 0) {
                if (going > 0 && !noticed && *os_stop_now_flag() == 0) {
                    noticed = true;
                    reporter_.notice(PLUG_STOP_NOTICE);
                }
                ending = true;
            }
            std::string text;
            while (!ending) {
                const StationInput::Got got = StationInput::instance().next(text, 0, remote_control());
                if (got == StationInput::Got::nothing) break;
                ending = got == StationInput::Got::quit;
                if (!ending && !text.empty()) scanned.push_back(text);
            }
            if (ending) {
                if (going == 0) return;
                wait_a_while(going, INPUT_WAIT_MS);
                continue;
            }
            const AdapterSnapshot adapters =
                AdapterSnapshot::take([this](const ListedAdapter& adapter) { return awaited(adapter); });
            for (StationSlot& slot : slots_) {
                if (slot.run) continue;
                bool by_place = false;
                const ListedAdapter* adapter = adapter_of(slot, adapters, &by_place);
                if (!slot.armed) {
                    if (adapter == nullptr) {
                        slot.armed = true;
                        slot.settling_since_ms.reset();
                        reporter_.station_status(slot.name + ": ready for the next unit.");
                    }
                    continue;
                }
                if (adapter == nullptr) {
                    slot.settling_since_ms.reset();
                    continue;
                }
                if (port_not_ready(*adapter)) {
                    const uint64_t now = os_tick_ms();
                    if (!slot.settling_since_ms) slot.settling_since_ms = now;
                    if (now - *slot.settling_since_ms < PLUG_SETTLE_MS) continue;
                }
                slot.settling_since_ms.reset();
                GangUnit unit{slot.name,
                              AdapterChoice{by_place ? AdapterBy::location : AdapterBy::serial, slot.adapter, -1},
                              options_.slots_path.empty() ? "" : slot.name,
                              {}};
                if (!scanned.empty()) {
                    unit.tags.push_back(RecordTag{BOARD_SERIAL_TAG, scanned.front()});
                    scanned.pop_front();
                }
                start_slot_run(slot, std::move(unit));
            }
            wait_a_while(collect_slot_runs(), ADAPTER_POLL_MS);
        }
    }

    RunOptions options_;
    Reporter& reporter_;
    std::vector<SlotLine> map_;  // the slot map's lines; empty without one
    bool scan_each_ = false;
    std::vector<StationSlot> slots_;
    SessionCounts counts_;
    std::mutex runs_lock_;  // --station=plug: a slot's run telling its end
    std::condition_variable run_ended_;
    std::mutex remote_lock_;  // the triggers over HTTP, from the server's thread
    std::deque<std::string> remote_cycles_;
    bool remote_stop_ = false;
    ServedEvents& served_;  // --serve: the page, and the cycles and the stop asked for over HTTP
};

}  // namespace

int station_run(const RunOptions& options, Reporter& reporter, ServedEvents& served) {
    return Station(options, reporter, served).run();
}
