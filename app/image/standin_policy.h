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

struct LoadedImage;

extern const bool standin_flashing_allowed;

// The one place the policy is applied, before any adapter is opened: true
// when the image may go to the unit; false, after saying why on standard
// error, when it is the stand-in and this executable refuses it. A release
// file named with --image is judged by its content, and the refusal names it.
bool image_may_be_flashed(const LoadedImage& image);
