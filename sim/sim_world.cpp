// The simulated world and the control functions of sim/sim_control.h.
#include "sim/sim_world.h"

#include "sim/sim_random.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "platform/os_services.h"

namespace {

SimWorld* g_world = nullptr;
bool g_started = false;  // a scenario is in force

// Handles are never reused, not even by a new world, so a stale handle is
// always refused.
uintptr_t g_next_handle = 0x51A0010;
constexpr uintptr_t HANDLE_STEP = 0x10;

const SimUnitCounters NO_COUNTERS{};
const std::vector<uint8_t> NO_FLASH;

constexpr std::string_view SERIAL_PLACEHOLDER = "{serial}";

// A world whose adapters come and go keeps one clock across the processes
// of a run: a gang's parent and its child runs, each with a world of its
// own, must agree on when an adapter is there. On the real clock the
// first world hands its start (a reading of the system's monotonic clock)
// to the processes it starts; on the virtual clock, where every process's
// time starts at 0, a world hands on its present reading, and a child's
// clock continues from it.
constexpr const char* ORIGIN_VARIABLE = "TARVO_SIM_ORIGIN_US";
constexpr const char* NOW_VARIABLE = "TARVO_SIM_NOW_US";
// The number of the draw (sim_scenario_with_drawn_fault) for the processes
// a world starts.
constexpr const char* DRAW_VARIABLE = "TARVO_SIM_DRAW";

bool has_timed_adapters(const SimScenario& scenario) {
    for (const SimAdapter& a : scenario.adapters) {
        if (a.appear_us != 0 || a.leave_us != 0) return true;
    }
    return false;
}

bool read_variable(const char* name, uint64_t* value) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') return false;
    *value = v;
    return true;
}

void set_variable(const char* name, uint64_t value) {
    const std::string text = std::to_string(value);
#ifdef _WIN32
    (void)_putenv_s(name, text.c_str());
#else
    (void)setenv(name, text.c_str(), 1);
#endif
}

// The present reading, handed on at every step: written in place into one
// entry of the environment, so that a session of many steps costs no
// memory (setenv keeps every value it was given).
void hand_on_now(uint64_t now_us) {
#ifdef _WIN32
    set_variable(NOW_VARIABLE, now_us);
#else
    static char entry[64];
    static bool placed = false;
    std::snprintf(entry, sizeof entry, "%s=%llu", NOW_VARIABLE, static_cast<unsigned long long>(now_us));
    if (!placed) placed = putenv(entry) == 0;
#endif
}

}  // namespace

void sim_hand_on_draw(SimWorld& world) {
    if (!world.hands_on_draws) return;
    // In place, as the clock's reading: a long session costs no memory.
    static char entry[64];
    static bool placed = false;
    std::snprintf(entry, sizeof entry, "%s=%llu", DRAW_VARIABLE, static_cast<unsigned long long>(++world.draws));
#ifdef _WIN32
    (void)placed;
    (void)_putenv(entry);
#else
    if (!placed) placed = putenv(entry) == 0;
#endif
}

namespace {

// The reading of os_tick_us() at which the world's clock reads 0.
uint64_t shared_origin_us() {
    uint64_t value = 0;
    if (os_is_virtual_clock()) {
        if (read_variable(NOW_VARIABLE, &value)) os_restart_clock_us(value);
        return 0;
    }
    if (read_variable(ORIGIN_VARIABLE, &value) && value <= os_tick_us()) return value;
    value = os_tick_us();
    set_variable(ORIGIN_VARIABLE, value);
    return value;
}

// A file name with the serial number of the last adapter opened in place of
// "{serial}"; the serial number becomes part of a file name, so it keeps only
// letters, digits and '-', anything else becomes '_'.
std::string with_serial(std::string path) {
    const int32_t opened = g_world->last_opened;
    std::string serial = opened >= 0 ? g_world->adapters[static_cast<size_t>(opened)].serial_number : "none";
    for (char& c : serial) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!plain) c = '_';
    }
    for (size_t at; (at = path.find(SERIAL_PLACEHOLDER)) != std::string::npos;) {
        path.replace(at, SERIAL_PLACEHOLDER.size(), serial);
    }
    return path;
}

// The unit's flash, byte for byte, to a file (blocks * 64 bytes): the unit
// behind the last adapter opened, or when that has none the scenario's unit.
void write_flash(const std::string& path) {
    const int32_t opened = g_world->last_opened;
    const SimUnit* unit = opened >= 0 ? g_world->unit(static_cast<uint32_t>(opened)) : nullptr;
    const std::vector<uint8_t>& flash = unit != nullptr ? unit->flash() : sim_unit_flash();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    (void)std::fwrite(flash.data(), 1, flash.size(), file);
    std::fclose(file);
}

void write_files_at_exit() {
    if (g_world == nullptr) return;
    if (!g_world->transcript_path.empty()) sim_transcript_write(with_serial(g_world->transcript_path).c_str());
    if (!g_world->flash_path.empty()) write_flash(with_serial(g_world->flash_path));
}

SimWorld& create_world() {
    if (g_world == nullptr) {
        g_world = new SimWorld;  // lives until the process ends
        const char* path = std::getenv("TARVO_SIM_TRANSCRIPT");
        if (path != nullptr && *path != '\0') g_world->transcript_path = path;
        const char* flash_path = std::getenv("TARVO_SIM_FLASH");
        if (flash_path != nullptr && *flash_path != '\0') g_world->flash_path = flash_path;
        if (!g_world->transcript_path.empty() || !g_world->flash_path.empty()) std::atexit(write_files_at_exit);
    }
    return *g_world;
}

}  // namespace

// ---- SimWorld ------------------------------------------------------------------------

void SimWorld::start(const SimScenario& new_scenario, bool shared_clock, bool keep_transcript) {
    adapters.clear();  // the lines refer to the scenario: they go first
    handles_.clear();
    awake_.clear();
    last_opened = -1;
    scenario = new_scenario;
    g_started = true;
    const bool timed = shared_clock && has_timed_adapters(scenario);
    const uint64_t origin_us = timed ? shared_origin_us() : os_tick_us();
    hands_on_time = timed && os_is_virtual_clock();
    transcript.clear(origin_us, scenario.adapters.size() > 1, keep_transcript);

    adapters.resize(scenario.adapters.size());
    for (size_t i = 0; i < adapters.size(); ++i) {
        SimAdapterState& a = adapters[i];
        a.setup = scenario.adapters[i];
        char serial[16];
        std::snprintf(serial, sizeof serial, "SIM%05u", static_cast<unsigned>(i + 1));
        a.serial_number = a.setup.serial_number.empty() ? serial : a.setup.serial_number;
        a.description = a.setup.description.empty() ? "USB Serial Cable Sim" : a.setup.description;
        a.com_port = a.setup.com_port != 0 ? a.setup.com_port : static_cast<int32_t>(3 + i);
        const SimUnitSetup* unit = sim_unit_setup(scenario, static_cast<uint32_t>(i));
        a.wire = std::make_unique<SimWire>(scenario, static_cast<uint32_t>(i), unit, transcript);
        if (a.setup.appear_us != 0) a.wire->plug_at(origin_us + a.setup.appear_us);
        if (a.setup.leave_us != 0) a.wire->unplug_at(origin_us + a.setup.leave_us);
        if (a.setup.appear_us != 0 || a.setup.leave_us != 0) wake(static_cast<uint32_t>(i));
        a.settled_at_us = a.setup.settle_us != 0 ? origin_us + a.setup.appear_us + a.setup.settle_us : 0;
    }
}

uint64_t SimWorld::advance() {
    const uint64_t now = os_tick_us();
    advance_to(now);
    if (hands_on_time) hand_on_now(now);
    return now;
}

// A line has events to process (bytes on their way to the unit, the unit's
// timers, an adapter that comes or goes at a set time) only once its adapter
// has been opened or given such a time; the others are passed over. A run
// that flashes the unit behind one of sixteen adapters looks at one line at
// every step, not sixteen.
void SimWorld::wake(uint32_t index) {
    const auto at = std::lower_bound(awake_.begin(), awake_.end(), index);
    if (at == awake_.end() || *at != index) awake_.insert(at, index);
}

void SimWorld::advance_to(uint64_t time_us) {
    for (const uint32_t i : awake_) adapters[i].wire->advance(time_us);
}

uint64_t SimWorld::next_event_us() const {
    uint64_t next = std::numeric_limits<uint64_t>::max();
    for (const uint32_t i : awake_) next = std::min(next, adapters[i].wire->next_event_us());
    return next;
}

SimAdapterState* SimWorld::by_handle(FT_HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value == ~static_cast<uintptr_t>(0)) return nullptr;
    const auto found = handles_.find(value);
    if (found == handles_.end()) return nullptr;
    return &adapters[found->second];
}

std::vector<uint32_t> SimWorld::listed() const {
    std::vector<uint32_t> list;
    for (size_t i = 0; i < adapters.size(); ++i) {
        if (adapters[i].wire->plugged()) list.push_back(static_cast<uint32_t>(i));
    }
    return list;
}

FT_STATUS SimWorld::scripted_fault(SimAdapterState& adapter, const char* function) {
    const uint32_t call = ++adapter.calls[function];
    for (const SimCallFault& fault : adapter.setup.faults) {
        if (fault.function != function) continue;
        if (fault.first_call == 0) return fault.status;
        if (call < fault.first_call) continue;
        if (fault.calls == 0 || call - fault.first_call < fault.calls) return fault.status;
    }
    return FT_OK;
}

FT_HANDLE SimWorld::open(uint32_t index) {
    SimAdapterState& a = adapters[index];
    a.handle = g_next_handle;
    g_next_handle += HANDLE_STEP;
    handles_[a.handle] = index;
    last_opened = static_cast<int32_t>(index);
    wake(index);
    a.wire->open(os_tick_us());
    return reinterpret_cast<FT_HANDLE>(a.handle);
}

void SimWorld::close(SimAdapterState& adapter) {
    handles_.erase(adapter.handle);
    adapter.handle = 0;
    adapter.wire->close(os_tick_us());
}

SimUnit* SimWorld::unit() { return unit(scenario.unit_adapter); }

SimUnit* SimWorld::unit(uint32_t adapter) {
    if (adapter >= adapters.size()) return nullptr;
    return adapters[adapter].wire->unit();
}

SimWorld& sim_world() {
    SimWorld& world = create_world();
    if (!g_started) {
        SimScenario scenario;
        std::string error;
        if (!sim_scenario_from_text(std::getenv("TARVO_SIM_SCENARIO"), &scenario, &error)) {
            std::fprintf(stderr, "simulator: TARVO_SIM_SCENARIO not understood (%s); no device attached\n",
                         error.c_str());
            scenario = SimScenario{};
            scenario.adapters.clear();
        }
        uint64_t draw = 0;
        if (scenario.draw_seed != 0 && read_variable(DRAW_VARIABLE, &draw)) {
            scenario = sim_scenario_with_drawn_fault(scenario, draw);
        } else if (scenario.draw_seed != 0) {
            world.hands_on_draws = true;
        }
        // Set up from the environment, the world is read by nothing in the
        // process: its transcript is kept only to be written to a file.
        world.start(scenario, true, !world.transcript_path.empty());
    }
    return world;
}

// ---- Control ----------------------------------------------------------------------

void sim_reset(const SimScenario& scenario) {
    SimWorld& world = create_world();
    os_restart_clock_us(0);  // the virtual clock starts at 0; the real one runs on
    world.start(scenario);   // the environment is not read any more
}

const SimScenario& sim_scenario() { return sim_world().scenario; }

void sim_advance() { sim_world().advance(); }

void sim_unplug(uint32_t adapter) {
    SimWorld& world = sim_world();
    const uint64_t now = world.advance();
    if (adapter < world.adapters.size()) world.adapters[adapter].wire->unplug(now);
}

void sim_unplug_at(uint32_t adapter, uint64_t at_us) {
    SimWorld& world = sim_world();
    const uint64_t now = world.advance();
    if (adapter >= world.adapters.size()) return;
    if (at_us <= now) {
        world.adapters[adapter].wire->unplug(now);
    } else {
        world.adapters[adapter].wire->unplug_at(at_us);
        world.wake(adapter);
    }
}

void sim_fault_power(uint32_t adapter, bool on) {
    if (SimUnit* unit = sim_world().unit(adapter)) unit->set_power(on);
}

void sim_fault_unplug(uint32_t adapter, uint64_t at_us) {
    SimWorld& world = sim_world();
    if (adapter < world.adapters.size()) world.adapters[adapter].wire->unplug(at_us);
}

void sim_fault_replug(uint32_t adapter, uint64_t at_us) {
    SimWorld& world = sim_world();
    if (adapter < world.adapters.size()) world.adapters[adapter].wire->replug(at_us);
}

void sim_fault_noise_burst(uint32_t adapter, uint64_t from_us, uint64_t until_us) {
    SimWorld& world = sim_world();
    if (adapter < world.adapters.size()) world.adapters[adapter].wire->noise_burst(from_us, until_us);
}

void sim_fault_next_send(uint32_t adapter, int byte, uint32_t skip) {
    if (SimUnit* unit = sim_world().unit(adapter)) unit->fault_next_send(byte, skip);
}

SimScenario sim_scenario_with_drawn_fault(const SimScenario& scenario, uint64_t draw) {
    SimScenario drawn = scenario;
    if (scenario.draw_seed == 0 || drawn.adapters.empty()) return drawn;
    SimRandom random(scenario.draw_seed ^ (draw * 0x9E3779B97F4A7C15ull));
    const uint32_t adapter = static_cast<uint32_t>(random.next() % drawn.adapters.size());
    const SimUnitSetup* base = sim_unit_setup(scenario, adapter);
    if (base == nullptr) return drawn;
    SimUnitSetup unit = *base;
    const uint32_t block = static_cast<uint32_t>(random.next() % 981);
    switch (random.next() % 8) {
        case 0: unit.block_faults.push_back({SimBlockFaultKind::break_off, block, 0, 1, {}}); break;
        case 1: unit.block_faults.push_back({SimBlockFaultKind::no_answer, block, 0, 1, {}}); break;
        case 2: unit.block_faults.push_back({SimBlockFaultKind::wrong_answer, block, 0x58, 1, {}}); break;
        case 3: unit.block_faults.push_back({SimBlockFaultKind::resend, block, 0, 3, {}}); break;
        case 4: unit.ready_byte = SIM_NO_BYTE; break;
        case 5: unit.silent = true; break;
        case 6: unit.verify_byte = 0xEE; break;
        default: unit.block_faults.push_back({SimBlockFaultKind::unplug, block, 0, 1, {}}); break;
    }
    drawn.adapters[adapter].unit = unit;
    return drawn;
}

bool sim_adapter_open(uint32_t adapter) {
    SimWorld& world = sim_world();
    return adapter < world.adapters.size() && world.adapters[adapter].handle != 0;
}

void sim_line_send(uint32_t adapter, const std::vector<uint8_t>& bytes, uint64_t at_us) {
    SimWorld& world = sim_world();
    const uint64_t now = world.advance();
    if (adapter >= world.adapters.size() || bytes.empty()) return;
    world.adapters[adapter].wire->unit_send(bytes.data(), static_cast<uint32_t>(bytes.size()), std::max(at_us, now));
}

bool sim_rts_asserted(uint32_t adapter) {
    SimWorld& world = sim_world();
    world.advance();
    return adapter < world.adapters.size() && world.adapters[adapter].wire->rts_asserted();
}

const SimUnitSetup* sim_unit_setup(const SimScenario& scenario, uint32_t adapter) {
    if (!scenario.unit_present || adapter >= scenario.adapters.size()) return nullptr;
    const std::optional<SimUnitSetup>& own = scenario.adapters[adapter].unit;
    if (own.has_value()) return &*own;
    if (scenario.unit_on_every_adapter || adapter == scenario.unit_adapter) return &scenario.unit;
    return nullptr;
}

SimUnitState sim_unit_state() { return sim_unit_state(sim_world().scenario.unit_adapter); }

SimUnitState sim_unit_state(uint32_t adapter) {
    SimUnit* unit = sim_world().unit(adapter);
    return unit != nullptr ? unit->state() : SimUnitState::normal;
}

SimUnitCounters sim_unit_counters() { return sim_unit_counters(sim_world().scenario.unit_adapter); }

SimUnitCounters sim_unit_counters(uint32_t adapter) {
    SimUnit* unit = sim_world().unit(adapter);
    return unit != nullptr ? unit->counters() : NO_COUNTERS;
}

const std::vector<uint8_t>& sim_unit_flash() { return sim_unit_flash(sim_world().scenario.unit_adapter); }

const std::vector<uint8_t>& sim_unit_flash(uint32_t adapter) {
    SimUnit* unit = sim_world().unit(adapter);
    return unit != nullptr ? unit->flash() : NO_FLASH;
}

uint32_t sim_unit_blocks_stored() { return sim_unit_blocks_stored(sim_world().scenario.unit_adapter); }

uint32_t sim_unit_blocks_stored(uint32_t adapter) {
    SimUnit* unit = sim_world().unit(adapter);
    return unit != nullptr ? unit->blocks_stored() : 0;
}

const std::vector<SimWireEvent>& sim_transcript_events() { return sim_world().transcript.events(); }

std::string sim_transcript_text(const SimTranscriptOptions& options) { return sim_world().transcript.text(options); }

bool sim_transcript_write(const char* path, const SimTranscriptOptions& options) {
    return sim_world().transcript.write(path, options);
}
