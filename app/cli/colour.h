// --color: whether the views paint PASS green and FAIL red, decided once for
// the run from the option, the environment's NO_COLOR and where standard
// output goes. Colour goes to a terminal only, never into a pipe or a file,
// and is never the only sign: a painted word is the same word.
#pragma once

#include <string>
#include <string_view>

#include "app/cli/options.h"

// The decision: `never` paints nothing; `auto` paints on a terminal unless
// NO_COLOR is set to a text that is not empty (`no_color` its value, null
// when unset); `always` paints on a terminal whatever NO_COLOR says.
bool colour_wanted(ColorWhen when, bool to_terminal, const char* no_color);

// The decision for this process's standard output.
bool colour_for_stdout(ColorWhen when);

// `word` as a verdict shows it: green when `passed`, red otherwise, when
// `colour`; unchanged when not.
std::string painted(std::string_view word, bool passed, bool colour);
