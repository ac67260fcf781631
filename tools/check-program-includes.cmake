# Holds the programs under programs/ to their layer. A program's sources (programs/NAME/...)
# include only
#   - headers of their own folder, programs/NAME/..., never another program's;
#   - the runtime services (platform/runtime/services.h) and the words the exchange and the
#     programs share (platform/runtime/exchange_words.h);
#   - the driver (serial/driver.h and its tables, serial/port_table.h);
#   - the C++ standard library's headers that do no I/O of their own (below).
# What those include is followed to the end, so that a program cannot reach more through them
# than they are meant to show: every header reached must be one of the above or one they are
# built on (platform/runtime/text.h, and the PC as the driver's tables name it,
# platform/pc/cpu.h and platform/pc/com_ports.h). Anything else reached, directly or through
# any chain of includes (the machine, the runtime's own header, the host side, app/, a system
# header such as <unistd.h>), stops the build with the file, the line and the chain named.
#
# cmake -DROOT=<source dir> -DSTAMP=<file to touch when all is well>
#       [-DPLANTED=<tree>] -P check-program-includes.cmake
# PLANTED: a tree whose programs/ are checked instead of ROOT's, and whose headers are found
# before ROOT's; the tests plant reaches there and see the check fail.
cmake_minimum_required(VERSION 3.25)

if(PLANTED)
  set(_checked ${PLANTED})
else()
  set(_checked ${ROOT})
endif()
file(GLOB_RECURSE _files ${_checked}/programs/*.cpp ${_checked}/programs/*.h)

# Standard headers a program may use: none of them reaches a file, a descriptor or a clock.
set(_allowed_std
    algorithm array bit cctype cstddef cstdint cstring functional initializer_list iterator
    limits optional span string string_view type_traits utility variant vector)
# What a program may include outside its own folder, and what those may include in turn.
set(_entrances serial/driver.h serial/port_table.h platform/runtime/services.h
               platform/runtime/exchange_words.h)
set(_beneath platform/runtime/text.h platform/pc/cpu.h platform/pc/com_ports.h)

# The file a quoted include names: the planted tree's first, then the source tree's; empty when
# neither has it (the compiler says so).
function(_resolve header out)
  set(_path "")
  if(PLANTED AND EXISTS ${PLANTED}/${header})
    set(_path ${PLANTED}/${header})
  elseif(EXISTS ${ROOT}/${header})
    set(_path ${ROOT}/${header})
  endif()
  set(${out} "${_path}" PARENT_SCOPE)
endfunction()

# The includes of `file`, each as "<line>|<kind>|<header>", kind < or ".
function(_includes file out)
  file(STRINGS ${file} _lines)
  set(_n 0)
  set(_found "")
  foreach(_line IN LISTS _lines)
    math(EXPR _n "${_n} + 1")
    if(_line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      list(APPEND _found "${_n}|${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

# Follows `header`, which a program may include, through everything it includes; sets `out` to
# what is wrong, the first header reached that a program may not see with the chain that led
# there, or to nothing.
function(_follow header out)
  set(_queue "${header}")
  set(_chain_${header} "${header}")
  set(_seen "${header}")
  while(_queue)
    list(POP_FRONT _queue _h)
    _resolve(${_h} _path)
    if(NOT _path)
      continue()
    endif()
    _includes(${_path} _incs)
    foreach(_inc IN LISTS _incs)
      string(REPLACE "|" ";" _parts "${_inc}")
      list(GET _parts 1 _kind)
      list(GET _parts 2 _next)
      set(_chain "${_chain_${_h}} -> ${_next}")
      if(_kind STREQUAL "<")
        if(NOT _next IN_LIST _allowed_std)
          set(${out} "${_chain}" PARENT_SCOPE)
          return()
        endif()
      elseif(NOT _next IN_LIST _seen)
        if(NOT _next IN_LIST _entrances AND NOT _next IN_LIST _beneath)
          set(${out} "${_chain}" PARENT_SCOPE)
          return()
        endif()
        list(APPEND _seen ${_next})
        list(APPEND _queue ${_next})
        set(_chain_${_next} "${_chain}")
      endif()
    endforeach()
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(_bad "")
foreach(_f ${_files})
  file(RELATIVE_PATH _rel ${_checked} ${_f})
  string(REGEX MATCH "^programs/[^/]+/" _own "${_rel}")
  _includes(${_f} _incs)
  foreach(_inc IN LISTS _incs)
    string(REPLACE "|" ";" _parts "${_inc}")
    list(GET _parts 0 _n)
    list(GET _parts 1 _kind)
    list(GET _parts 2 _header)
    set(_why "")
    if(_kind STREQUAL "<")
      if(NOT _header IN_LIST _allowed_std)
        set(_why "a program may not include ${_header}")
      endif()
    elseif(_own AND _header MATCHES "^programs/" AND NOT _header MATCHES "^${_own}")
      set(_why "a program may not include another program's ${_header}")
    elseif(_header IN_LIST _entrances)
      if(NOT DEFINED _reach_${_header})
        _follow(${_header} _reach)
        set(_reach_${_header} "${_reach}")
      endif()
      if(_reach_${_header})
        set(_why "a program may not see what ${_header} reaches: ${_reach_${_header}}")
      endif()
    elseif(NOT _header MATCHES "^programs/")
      set(_why "a program may not include ${_header}")
    endif()
    if(_why)
      string(APPEND _bad "${_rel}:${_n}: ${_why}\n")
    endif()
  endforeach()
endforeach()
if(_bad)
  # The findings as they are, one a line (an error's text would be wrapped), then the error.
  message("${_bad}")
  message(FATAL_ERROR "A program knows only the driver and the runtime services.")
endif()
file(TOUCH ${STAMP})
