# Generates the C++ table of the firmware image from a binary release file.
# Called at build time with -DINPUT=<image> -DOUTPUT=<source> -DVERSION=<text>.
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "Firmware image '${INPUT}' not found. Set TARVO_FIRMWARE_IMAGE to a release image.")
endif()
file(SIZE "${INPUT}" size)
if(size EQUAL 0)
  message(FATAL_ERROR "Firmware image '${INPUT}' is empty. Set TARVO_FIRMWARE_IMAGE to a release image.")
endif()
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keeps the generated source readable in a debugger.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
string(REPLACE "\\" "\\\\" version "${VERSION}")
string(REPLACE "\"" "\\\"" version "${version}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time. Do not edit.
#include \"firmware/firmware.h\"

alignas(64) const uint8_t firmware_image[${size}] = {
    ${bytes}
};
const uint32_t firmware_image_size = ${size}u;
const char firmware_version[] = \"${version}\";
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
