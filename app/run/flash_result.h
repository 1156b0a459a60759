// One unit flashed through one adapter, and the record of it.
//
// Both forms of the command line run a unit through run_flash, each with an
// engine of its own. The run writes nothing to the console itself: it
// reports through the job's reporter (app/run/reporter.h), and returns its
// record, from which everything else is computed: what the views show, the
// --log line and the record a gang's child hands to its parent
// (run_record.h), and the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/options.h"
#include "app/image/image_source.h"
#include "app/run/exit_status.h"
#include "programming/tprogramming.h"

struct AdapterSnapshot;

class Reporter;

// Stage labels of a run, passed to status_message (the image's own,
// STAGE_LOAD_DATA and STAGE_LOAD_FILE, are in app/image/image_source.h).
inline constexpr char STAGE_OPEN[] = "open()";
inline constexpr char STAGE_PROGRAM_START[] = "ProgramStart";

struct FlashJob {
    AdapterChoice adapter;
    int32_t unit_address = 0;
    uint64_t deadline_tick = 0;          // os_tick_ms() reading at which the run ends; 0: none
    const LoadedImage* image = nullptr;  // read and judged before the run
    Reporter* reporter = nullptr;        // told the adapter, the transfer and its progress; may be null
    // The adapters as listed for the run (app/run/adapter_snapshot.h), its
    // choice's ports judged; null: the run lists them itself.
    const AdapterSnapshot* adapters = nullptr;
};

// How far a run got.
enum class RunStage {
    image,         // the image was not loaded, or refused: no adapter was touched
    open,          // opening the adapter
    load,          // the image into the engine
    bootloader,    // bringing the unit into its bootloader
    transfer,      // sending the blocks
    verification,  // waiting for the unit's verification byte
    done,          // the unit took and verified the image
};
const char* run_stage_word(RunStage stage);  // "open", "transfer", ...

// What ended a run from outside, if anything.
enum class StopCause { none, deadline, signal };

struct FlashResult {
    // The adapter: the one opened, or the one meant when none was.
    bool adapter_opened = false;
    bool adapter_refused = false;  // chosen and named, but refused before a byte was sent
    int adapter_index = -1;        // the driver's index; -1 when unknown
    std::string serial;
    std::string description;
    std::string port;      // "" when the platform cannot say
    std::string location;  // the adapter's USB place; "" when the platform cannot say
    int32_t unit_address = 0;
    ImageFacts image;            // image.known is false when no image was loaded
    bool image_refused = false;  // the stand-in, on an executable that refuses it

    RunStage stage_reached = RunStage::image;
    std::string stage;         // stage label of the status: "open()", "LoadData()", "LoadFile()", "ProgramStart"
    uint32_t status = 0;       // its status code; 0 after a flashed unit
    std::string status_text;   // the engine's status text at the end
    uint64_t elapsed_ms = 0;   // from the open to the outcome
    uint32_t resends = 0;      // blocks the bootloader asked for again
    uint32_t block_count = 0;  // blocks of the image, once the transfer began
    uint32_t blocks_sent = 0;  // of them acknowledged
    StopCause stopped = StopCause::none;
    int stop_signal = 0;  // with StopCause::signal

    // What the operator can do about the outcome, line by line; empty when
    // there is nothing to say.
    std::vector<std::string> advice;

    // What ties the record to its run, its gang and its board; set from the
    // run's options when the record is written.
    std::string run_id;           // this run's own (app/run/run_id.h)
    std::string gang_id;          // shared by the units of one gang; "" alone
    std::string session_id;       // shared by the units of one station session; "" outside one
    std::string slot;             // the slot's name from a slot map; "" without one
    std::vector<RecordTag> tags;  // --tag and a job file's tags

    bool flashed() const { return stage_reached == RunStage::done && status == 0 && stopped == StopCause::none; }
};

// The run itself; `engine` is fresh or the classic form's one engine.
FlashResult run_flash(TProgramming& engine, const FlashJob& job);

// The record of a run that ended before any adapter: the image could not be
// loaded (`status` at `stage`) or it was refused.
FlashResult image_failure(int32_t unit_address, const LoadedImage* image, uint32_t status, const char* stage,
                          bool refused);

// The outcome in a word, as the --log record and a gang's summary give it:
// "flashed", "unit_failed", "no_adapter", "image_failed", "image_refused",
// "interrupted".
const char* result_word(const FlashResult& result);

// The exit status of the option form for this outcome; 128 + N for a run
// stopped by signal N.
int exit_status_of(const FlashResult& result);
