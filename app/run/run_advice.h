// What the operator can do about an outcome: lines for standard error,
// made from the record of the run.
#pragma once

#include <string>
#include <vector>

struct FlashResult;

// Lines an operator can act on, on standard error: a line that does not
// begin with a blank starts a new matter and is marked with the programme's
// name, indented lines continue it. The same whatever the view.
void print_advice(const std::vector<std::string>& lines);

// No FTDI adapter could be listed: what to look at.
std::vector<std::string> no_adapter_advice();

// Adds to `result.advice` what the outcome asks of the operator: a run
// stopped by a signal or at its deadline (where it stopped, and that the
// unit must be flashed again), a unit that never answered, a transfer that
// broke off, a unit that did not confirm the image.
void add_outcome_advice(FlashResult& result);
