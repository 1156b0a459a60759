// Stage labels of a flashing run, passed to status_message.
#include "app/image/image_source.h"
#include "app/run/flash_result.h"

const char STAGE_OPEN[] = "open()";
const char STAGE_LOAD_DATA[] = "LoadData()";
const char STAGE_LOAD_FILE[] = "LoadFile()";
const char STAGE_PROGRAM_START[] = "ProgramStart";
