# tarvo_add_programme: an executable with its four seams named, one line each.
#
#   tarvo_add_programme(<name>
#     BACKEND <driver library|none>        behind platform/ftdi_driver.h
#     PORTS   <port service library|none>  behind platform/port_service.h
#     CLOCK   <real|virtual|none>          behind platform/os_services.h
#     STANDIN <refused|allowed|none>       the stand-in policy (app/image/standin_policy.h)
#     [SOURCES <file>...]
#     [LIBS <library>...])
#
# The layers call the seams without implementing them: transport/ calls the
# driver, the console the port service, nearly every layer the clock. Each
# seam is a header-only library (platform/CMakeLists.txt) whose link is the
# implementation that the executable names here, read from the executable's
# properties TARVO_DRIVER_BACKEND, TARVO_PORT_SERVICE and TARVO_OS_SERVICES;
# so the implementation is linked after every library that calls it, and no
# link depends on the order of a list. An executable that names none for a
# seam gets none, and does not link if some code of it calls that seam.
#
# CLOCK real is tarvo_os, the machine's clock; virtual is tarvo_os_virtual,
# which tests move by hand, so that a time-out costs no wall time.
#
# STANDIN refused or allowed makes a console programme: tarvo_console, that
# policy, and the console's entry (app/executable.cpp) unless SOURCES names
# other files. STANDIN none links no console; an executable that links the
# console through LIBS anyway does not link, for the console needs a policy.
# A real driver backend with the stand-in image allowed is refused here
# unless the build is for a test rig (TARVO_STANDIN_FLASHING), so that no
# executable sends the stand-in image to a real unit by accident.

set(TARVO_REAL_DRIVER_BACKENDS tarvo_driver_linux tarvo_driver_windows)
# The console's entry, main() of every console programme.
get_filename_component(TARVO_CONSOLE_ENTRY "${CMAKE_CURRENT_LIST_DIR}/../app/executable.cpp" ABSOLUTE)

function(tarvo_add_programme name)
  cmake_parse_arguments(P "" "BACKEND;PORTS;CLOCK;STANDIN" "SOURCES;LIBS" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarvo_add_programme(${name}): unknown arguments '${P_UNPARSED_ARGUMENTS}'")
  endif()
  foreach(_seam BACKEND PORTS CLOCK STANDIN)
    if(NOT P_${_seam})
      message(FATAL_ERROR "tarvo_add_programme(${name}): ${_seam} must be given (none where there is none)")
    endif()
  endforeach()

  set(_backend "")
  if(NOT P_BACKEND STREQUAL "none")
    set(_backend ${P_BACKEND})
  endif()
  set(_ports "")
  if(NOT P_PORTS STREQUAL "none")
    set(_ports ${P_PORTS})
  endif()

  if(P_CLOCK STREQUAL "real")
    set(_clock tarvo_os)
  elseif(P_CLOCK STREQUAL "virtual")
    set(_clock tarvo_os_virtual)
  elseif(P_CLOCK STREQUAL "none")
    set(_clock "")
  else()
    message(FATAL_ERROR "tarvo_add_programme(${name}): CLOCK is real, virtual or none, not '${P_CLOCK}'")
  endif()

  if(P_STANDIN STREQUAL "refused" OR P_STANDIN STREQUAL "allowed")
    if(P_STANDIN STREQUAL "allowed" AND P_BACKEND IN_LIST TARVO_REAL_DRIVER_BACKENDS
       AND NOT TARVO_STANDIN_FLASHING)
      message(FATAL_ERROR "tarvo_add_programme(${name}): the real driver backend ${P_BACKEND} "
                          "with the stand-in image allowed needs TARVO_STANDIN_FLASHING=ON")
    endif()
    set(_console tarvo_console tarvo_standin_${P_STANDIN})
    if(NOT P_SOURCES)
      set(P_SOURCES ${TARVO_CONSOLE_ENTRY})
    endif()
  elseif(P_STANDIN STREQUAL "none")
    set(_console "")
    if(NOT P_SOURCES)
      message(FATAL_ERROR "tarvo_add_programme(${name}): without the console (STANDIN none) SOURCES must be given")
    endif()
  else()
    message(FATAL_ERROR "tarvo_add_programme(${name}): STANDIN is refused, allowed or none, not '${P_STANDIN}'")
  endif()

  add_executable(${name} ${P_SOURCES})
  set_target_properties(${name} PROPERTIES
    TARVO_DRIVER_BACKEND "${_backend}"
    TARVO_PORT_SERVICE "${_ports}"
    TARVO_OS_SERVICES "${_clock}")
  # The implementations come in through the seams alone, after all that calls them.
  set(_seams "")
  if(_backend)
    list(APPEND _seams tarvo_driver_api)
  endif()
  if(_ports)
    list(APPEND _seams tarvo_ports_api)
  endif()
  if(_clock)
    list(APPEND _seams tarvo_os_api)
  endif()
  target_link_libraries(${name} PRIVATE ${_console} ${P_LIBS} ${_seams} tarvo_headers)
endfunction()
