// Ids of runs and gangs: random UUIDs (version 4), so that records written
// by many stations into one log never share one.
#pragma once

#include <string>

// "1b4e28ba-2fa1-4d2b-883f-0016d3cca427": 122 random bits from the system's
// source of random numbers, in lower case.
std::string new_run_id();
