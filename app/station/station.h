// The station: an operator's loop at a fixture (--station).
//
// A session flashes unit after unit, one cycle at a time. Each cycle waits
// for its trigger, flashes every slot of the map (or every adapter chosen;
// one adapter is a gang of one) as a gang (app/gang/gang.h), shows PASS or FAIL
// per slot, writes one record per unit, adds to the session's counts and
// re-arms. The triggers:
//   - Enter: an empty line on standard input;
//   - a scanned serial number: a non-empty line (a barcode scanner types it
//     and Enter), stored in the unit's record as the tag `board_serial`; with
//     a slot map whose line "scan: each" asks for it, one scan per slot in
//     the map's order, else one for all the slots of the cycle;
//   - with --station=plug, an adapter plugged into a slot: the slot is
//     flashed as soon as its adapter is listed, even while other slots'
//     units are being flashed (each slot's run is a cycle of its own), and
//     re-arms when it is pulled out (a line scanned meanwhile is the next
//     unit's serial number).
// "q", the end of standard input or the first Ctrl-C ends the session after
// the running cycle, with the session's summary; a second Ctrl-C, SIGTERM or
// SIGHUP stops the runs at once. Every record of a session shares its
// session id.
#pragma once

#include "app/cli/options.h"
#include "app/run/reporter.h"
#include "app/station/served_events.h"

// Runs a session, told to `reporter`, served as --serve asks through
// `served` (which the reporter feeds); returns its exit status: 0 when every unit of the session
// was flashed (also when there was none), 1 otherwise, 128 + N after stop
// signal N; 2, 3 or 4 when it could not begin (a slot map refused, no
// adapter for a slot named, the image).
int station_run(const RunOptions& options, Reporter& reporter, ServedEvents& served);
