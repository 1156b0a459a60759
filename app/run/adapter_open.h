// Opening the adapter a run chose, as the run's snapshot of the adapters
// resolves the choice.
#pragma once

#include <cstdint>

#include "app/run/adapter_snapshot.h"
#include "app/run/flash_result.h"
#include "programming/tprogramming.h"

// Opens for the link the adapter that `choice` names in `adapters`: by the
// driver's own open of a serial number or a description where the choice
// gives one, else by its serial number where that names it alone, else by
// its index; the first that opens tries every listed adapter in turn.
//  - A port another programme holds is refused before a byte is written
//    (the other programme would take the unit's answers); the first that
//    opens passes over it.
//  - An adapter opened by its index that is not the one the snapshot lists
//    there (an adapter was plugged in or pulled out since) is given up again
//    and refused: it could be another unit's.
// Returns VX_OK with the adapter's fields of `result` set (opened, index,
// serial, description, port, place); otherwise the status of the open, with
// `result.advice` saying why and what to do, and an adapter refused named in
// `result`.
uint32_t open_chosen_adapter(TProgramming& engine, const AdapterSnapshot& adapters, const AdapterChoice& choice,
                             FlashResult& result);
