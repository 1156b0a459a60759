// Policy object of the simulated programmes (and of a test rig's build with
// TARVO_STANDIN_FLASHING): the stand-in image may be flashed. See
// app/image/standin_policy.h.
#include "app/image/standin_policy.h"

const bool standin_flashing_allowed = true;
