# One case of tarvo_add_programme: configures programme_probe/ with
#   -DCASE=<case> -DFLASHING=<ON|OFF> -DEXPECT=<text> -DSOURCE_DIR=<root> -DWORK_DIR=<dir>
# and holds the outcome to EXPECT: "fails: <words of the message>" or
# "seams: <backend>|<port service>|<OS services>".
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/cmake/programme_probe" -B "${WORK_DIR}"
          -DTARVO_SOURCE_DIR=${SOURCE_DIR} -DPROBE_CASE=${CASE} -DTARVO_STANDIN_FLASHING=${FLASHING}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK_DIR}")
string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")

if(EXPECT MATCHES "^fails: (.*)$")
  set(words "${CMAKE_MATCH_1}")
  if(result EQUAL 0)
    message(FATAL_ERROR "${CASE} (TARVO_STANDIN_FLASHING=${FLASHING}): configured, expected a refusal naming '${words}'")
  endif()
  string(FIND "${said}" "${words}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${CASE}: refused without '${words}':\n${out}${err}")
  endif()
elseif(EXPECT MATCHES "^seams: (.*)$")
  set(seams "${CMAKE_MATCH_1}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CASE} (TARVO_STANDIN_FLASHING=${FLASHING}): refused, expected to configure:\n${out}${err}")
  endif()
  string(FIND "${said}" "probe seams: ${seams}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${CASE}: seams other than '${seams}':\n${out}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is 'fails: ...' or 'seams: ...', not '${EXPECT}'")
endif()
