// Policy object of the programme for real adapters: the stand-in image is
// refused. Linked instead of standin_allowed.cpp; see app/image/standin_policy.h.
#include "app/image/standin_policy.h"

const bool standin_flashing_allowed = false;
