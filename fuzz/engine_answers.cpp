// The whole flashing run against a unit whose every answer byte comes from
// the input, on the virtual clock, so read time-outs cost no wall time.
//
// Input: byte 0 chooses the way into the bootloader (bit 0: RTS reset), the
// image's blocks (bits 1-2: 1 to 4) and how many bytes short its last block
// is (bits 3-7: 0 to 31). The rest is the unit's script (sim/sim_control.h):
// after each host write and each release of RTS the next count byte says how
// many script bytes go back. When the script is used up the unit is silent.
//
// Every run must end (each wait for a byte is bounded and every host write
// uses up script), report a status the engine documents, keep its status
// text within its buffer and report progress from 0 to 100 only.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/os_services.h"
#include "programming/tprogramming.h"
#include "sim/sim_control.h"
#include "status/status_codes.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

int32_t last_progress = -1;
void check_progress(int32_t percentage) {
    require(percentage >= 0 && percentage <= 100);
    last_progress = percentage;
}

bool documented(uint32_t status) {
    switch (status) {
        case VX_OK:
        case ERR_FTDI_READ_LESS_DATA:      // a wait ran into the read time-out
        case ERR_COMMAND_RESPONSE:         // wrong answer byte or frame
        case CMD_RESPONSE_UNSUCCESS:       // 0xBB to a block
        case CMD_RESPONSE_COMMAND_FAILED:  // 0xBB in the Hamming answer loop
        case ERR_CHECKSUM:                 // verification byte other than 0xDD
        case VX_HAMMING_TERR_BAD_FRAME:
        case VX_HAMMING_TERR_BAD_SUM:
        case VX_HAMMING_TERR_BAD_CODE:
        case VX_HAMMING_TERR_NOISE: return true;
        default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size == 0) return 0;
    const int32_t mode = input[0] & 1;
    const uint32_t blocks = 1 + ((input[0] >> 1) & 3);
    const uint32_t image_size = blocks * 64 - (input[0] >> 3);

    std::vector<uint8_t> image(image_size);
    for (uint32_t i = 0; i < image_size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);

    SimScenario world = sim_default_scenario();
    world.unit.scripted = true;
    world.unit.scripted_answers.assign(input + 1, input + size);
    world.unit.expected_image = nullptr;
    world.unit.expected_image_size = 0;
    world.unit.blocks = blocks;
    sim_reset(world);

    auto engine = std::make_unique<TProgramming>(mode);
    require(engine->open(250000, 1000) == VX_OK);
    require(engine->LoadData(image.data(), image_size) == VX_OK);
    last_progress = -1;
    engine->progress_callback = check_progress;

    const uint32_t status = engine->ProgramStart(5);
    require(documented(status));
    require(std::memchr(engine->status_text, '\0', TProgramming::STATUS_TEXT_SIZE) != nullptr);
    if (status == VX_OK) require(last_progress == 100);

    // Bounded: at most three read time-outs on the way (raw answer, Hamming
    // answer, the failing wait), the rest is bytes on the line, the pauses
    // and the script's 50 ms gaps.
    require(os_tick_ms() < 4000 + 60 * static_cast<uint64_t>(size + blocks));
    return 0;
}
