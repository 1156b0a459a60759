// Policy object of the simulated programmes (and of a test rig's build with
// TARVO_STANDIN_FLASHING): the stand-in image may be flashed. See
// app/standin_policy.h.
#include "app/standin_policy.h"

const bool standin_flashing_allowed = true;
