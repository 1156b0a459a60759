// The page and its style and script, built into the programme: a factory's
// network reaches nothing outside, so the page needs no file from anywhere.
#pragma once

extern const char PAGE_HTML[];
extern const char PAGE_CSS[];
extern const char PAGE_JS[];
