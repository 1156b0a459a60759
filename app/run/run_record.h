// The record of a run as data: one line of JSON, the same for the --log
// file and for the record a gang's child run hands to its parent.
#pragma once

#include <string>

#include "app/run/flash_result.h"

// The time now in UTC as records and events carry it: "2026-12-17T14:40:13Z".
std::string utc_now_text();

// The record as one line of JSON (no line end).
std::string run_record_json(const FlashResult& result);

// A record read back from run_record_json's text; false when the text is
// not such a record.
bool run_record_from_json(const std::string& text, FlashResult& result);
