// One unit flashed through one chosen adapter, with everything the console
// and the run log need to know about it afterwards. The run writes nothing
// to the console itself: it reports through the job's progress callback and
// observer, and returns a record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/image_source.h"
#include "app/options.h"
#include "programming/tprogramming.h"

struct FlashResult;

// Called on the flashing thread at the two points where the console has
// something to show between the stages.
class FlashObserver {
public:
    virtual ~FlashObserver() = default;
    // The adapter is open; `so_far` names it (serial, description, port).
    virtual void adapter_opened(const FlashResult& so_far) { (void)so_far; }
    // The image is loaded into the engine; the transfer begins.
    virtual void transfer_starting() {}
};

struct FlashJob {
    AdapterChoice adapter;
    int32_t unit_address = 0;
    bool hw_reset = false;              // bootloader entry by an RTS reset
    uint64_t deadline_tick = 0;         // os_tick_ms() reading at which the run ends; 0: none
    const LoadedImage* image = nullptr; // loaded before the run
    progress_callback_t progress = nullptr;
    FlashObserver* observer = nullptr;  // may be null
};

struct FlashResult {
    ExitStatus exit_status = ExitStatus::no_adapter;
    const char* stage = "";    // stage label of the last step: "open()", "LoadData()", "ProgramStart"
    uint32_t status = 0;       // its status code; 0 after a flashed unit
    std::string status_text;   // the engine's status text at the end
    int32_t unit_address = 0;
    bool adapter_opened = false;
    int adapter_index = -1;    // the driver's index of the adapter; -1 when unknown
    std::string serial;        // of the adapter opened
    std::string description;
    std::string port;          // "" when the platform cannot say
    uint64_t elapsed_ms = 0;   // from the open to the outcome
    uint32_t resends = 0;      // blocks the bootloader asked for again
    bool deadline_passed = false;
    // The image is the stand-in and this executable refuses it: the run ended
    // before any adapter, with no stage and no status code.
    bool image_refused = false;
    // What the operator can do about a failed open, line by line (from the
    // port service); empty when there is nothing to say.
    std::vector<std::string> advice;
};

FlashResult flash_one(const FlashJob& job);

// Advice for an open through `choice` that failed with `status`: which
// adapters were meant, and what the port service knows against them.
std::vector<std::string> open_failure_advice(const AdapterChoice& choice, uint32_t status);
