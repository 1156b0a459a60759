// The record of a run as data: one line of JSON, the same for the --log
// file and for the record a gang's child run hands to its parent.
#pragma once

#include <string>

#include "app/flash_result.h"

// The record as one line of JSON (no line end).
std::string run_record_json(const FlashResult& result);

// A record read back from run_record_json's text; false when the text is
// not such a record.
bool run_record_from_json(const std::string& text, FlashResult& result);
