// Whether this executable may flash the stand-in image (firmware/), which is
// not firmware: a run against a real unit would replace the unit's firmware
// with it.
//
// The decision is the executable's, made when it is linked: it links exactly
// one of the two policy objects, standin_refused.cpp (the programme for real
// adapters, unless built with TARVO_STANDIN_FLASHING for a test rig) or
// standin_allowed.cpp (the simulated programmes). An executable that links
// neither does not link at all.
#pragma once

#include <cstddef>
#include <cstdint>

extern const bool standin_flashing_allowed;

// Exit code of a run refused before anything was opened.
constexpr int EXIT_STANDIN_REFUSED = 2;

// The one place the policy is applied, before any adapter is opened: true
// when the image may go to the unit; false, after saying why on standard
// error, when it is the stand-in and this executable refuses it.
bool image_may_be_flashed(const uint8_t* image, size_t size);

// The same judgement of a release file named on the command line (--image):
// the file is judged by its content, and the refusal names it.
bool image_file_may_be_flashed(const uint8_t* image, size_t size, const char* path);
