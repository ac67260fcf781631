# The evidence that the programs' include check (tools/check-program-includes.cmake) holds: each
# case plants a small tree of program sources, and of headers that stand in for the source
# tree's own, runs the check on it and expects it to fail with the reach named, or, for the
# case that reaches nothing, to pass. What is planted is written here, not checked in as
# sources, so that no build and no style check takes it for code of the project.
#
# cmake -DROOT=<source dir> -DWORK=<scratch dir> -DCASE=<case> -P program_include_check.cmake
cmake_minimum_required(VERSION 3.25)

set(_tree ${WORK}/${CASE})
file(REMOVE_RECURSE ${_tree})

# plant(path line...): a file of the planted tree, one argument a line.
function(plant path)
  list(JOIN ARGN "\n" _text)
  file(WRITE ${_tree}/${path} "${_text}\n")
endfunction()

# A program that keeps to its layer: its own header, the services and the driver.
plant(programs/planted/planted.h "#pragma once" "#include <cstdint>"
      "#include \"platform/runtime/services.h\"")
plant(programs/planted/planted.cpp "#include \"programs/planted/planted.h\""
      "#include \"serial/driver.h\"")

if(CASE STREQUAL "KeepsToItsLayer")
  set(_expect "")
elseif(CASE STREQUAL "ServicesThatReachTheMachine")
  # The services' header as the runtime's was: its machine one include further on.
  plant(platform/runtime/services.h "#pragma once" "#include \"platform/runtime/runtime.h\"")
  set(_expect "programs/planted/planted.h:3: a program may not see what platform/runtime/services.h "
              "reaches: platform/runtime/services.h -> platform/runtime/runtime.h")
elseif(CASE STREQUAL "DriverThatReachesTheMachine")
  # Two steps away: the driver's header includes its tables, which name the machine.
  plant(serial/port_table.h "#pragma once" "#include <cstdint>" "#include \"platform/pc/cpu.h\""
        "#include \"platform/pc/machine.h\"")
  set(_expect "programs/planted/planted.cpp:2: a program may not see what serial/driver.h "
              "reaches: serial/driver.h -> serial/port_table.h -> platform/pc/machine.h")
elseif(CASE STREQUAL "IncludesTheRuntime")
  plant(programs/planted/reach.cpp "#include \"platform/runtime/runtime.h\"")
  set(_expect "programs/planted/reach.cpp:1: a program may not include platform/runtime/runtime.h")
elseif(CASE STREQUAL "IncludesTheMachine")
  plant(programs/planted/reach.cpp "#include <cstdint>" "#include \"platform/pc/machine.h\"")
  set(_expect "programs/planted/reach.cpp:2: a program may not include platform/pc/machine.h")
elseif(CASE STREQUAL "IncludesTheDriversInside")
  plant(programs/planted/reach.cpp "#include \"serial/driver_internal.h\"")
  set(_expect "programs/planted/reach.cpp:1: a program may not include serial/driver_internal.h")
elseif(CASE STREQUAL "IncludesAnotherProgram")
  plant(programs/other/other.h "#pragma once")
  plant(programs/planted/reach.cpp "#include \"programs/other/other.h\"")
  set(_expect "programs/planted/reach.cpp:1: a program may not include another program's "
              "programs/other/other.h")
elseif(CASE STREQUAL "IncludesASystemHeader")
  plant(programs/planted/reach.cpp "#include <unistd.h>")
  set(_expect "programs/planted/reach.cpp:1: a program may not include unistd.h")
else()
  message(FATAL_ERROR "no such case: ${CASE}")
endif()
string(JOIN "" _expect ${_expect})

execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -DPLANTED=${_tree} -DSTAMP=${_tree}/checked
          -P ${ROOT}/tools/check-program-includes.cmake
  RESULT_VARIABLE _code
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _out)
if(_expect STREQUAL "")
  if(NOT _code EQUAL 0 OR NOT EXISTS ${_tree}/checked)
    message(FATAL_ERROR "the check failed a program that keeps to its layer:\n${_out}")
  endif()
else()
  if(_code EQUAL 0 OR EXISTS ${_tree}/checked)
    message(FATAL_ERROR "the check passed a program that should fail with\n  ${_expect}")
  endif()
  string(FIND "${_out}" "${_expect}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "the check failed, but not with\n  ${_expect}\nit said:\n${_out}")
  endif()
endif()
