// Windows keeps a process's standard handles apart from the handles of the
// files it opens, so a port never becomes one of them: nothing to do.
#include "platform/os_standard_streams.h"

int os_keep_standard_streams() { return 0; }
