// What a station shows the operator at the fixture: each slot's PASS or
// FAIL, large enough to read from a metre away on a terminal and as one
// plain line elsewhere, and the session's counts.
#pragma once

#include <string>
#include <vector>

#include "app/run/reporter.h"
#include "app/run/unit_outcome.h"

// Each unit's verdict: on a terminal its slot's name beside PASS or FAIL in
// large letters; elsewhere one line, "PASS  bay 1", "FAIL  bay 2".
// `colour`: PASS painted green and FAIL red (app/cli/colour.h).
void print_station_verdicts(const std::vector<GangOutcome>& outcomes, bool terminal, bool colour = false);

// "Session: 3 units, 2 flashed, 1 failed, yield 66.7 %."
std::string station_counts_line(const SessionCounts& counts);

// The end of a session: its counts and its yield. The one place a
// session's summary is told.
void print_station_summary(const SessionCounts& counts);
