# SPDX-License-Identifier: GPL-3.0-or-later
# Whether compiler warnings fail the build. The tree is kept free of warnings on
# GCC 12, the compiler of both legs (Debian 12's g++ and its mingw-w64 g++), and
# there a new warning fails the build. Another compiler or version warns of what
# GCC 12 does not, and a user building with it must not be stopped by that.
#
# EXTRACT_WERROR: AUTO (the default) turns warnings into errors on GCC 12 alone,
# outside the sanitizer and fuzz builds (whose instrumented code warns of its
# own); ON and OFF force either way.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(EXTRACT_WERROR AUTO CACHE STRING "Fail the build on any compiler warning: AUTO (on GCC 12 only), ON or OFF")
  set_property(CACHE EXTRACT_WERROR PROPERTY STRINGS AUTO ON OFF)
endif()

# The compiler the tree is kept warning-free on.
set(EXTRACT_WERROR_COMPILER_ID GNU)
set(EXTRACT_WERROR_COMPILER_MAJOR 12)

# Sets `out` to ON or OFF, and `reason` to the configure line AUTO prints when it
# turns the rule off (empty otherwise).
function(extract_werror_decide out reason mode compiler_id compiler_version instrumented)
  string(TOUPPER "${mode}" mode)
  set(line "")
  if(mode STREQUAL "" OR mode STREQUAL "AUTO")
    string(REGEX MATCH "^[0-9]+" major "${compiler_version}")
    if(instrumented)
      set(decision OFF)
    elseif(compiler_id STREQUAL EXTRACT_WERROR_COMPILER_ID AND major STREQUAL EXTRACT_WERROR_COMPILER_MAJOR)
      set(decision ON)
    else()
      set(decision OFF)
      set(name "${compiler_id}")
      if(name STREQUAL "GNU")
        set(name GCC)
      endif()
      set(line "Warnings are not errors with ${name} ${compiler_version}: the tree is kept free of them on \
GCC ${EXTRACT_WERROR_COMPILER_MAJOR}. -DEXTRACT_WERROR=ON makes them errors here too.")
    endif()
  elseif(mode MATCHES "^(ON|YES|TRUE|Y|1)$")
    set(decision ON)
  elseif(mode MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(decision OFF)
  else()
    message(FATAL_ERROR "EXTRACT_WERROR must be AUTO, ON or OFF, not '${mode}'")
  endif()
  set(${out} ${decision} PARENT_SCOPE)
  set(${reason} "${line}" PARENT_SCOPE)
endfunction()

# Applies the decision for this build's C++ compiler to every target after it.
function(extract_apply_werror)
  set(instrumented OFF)
  if(NOT "${SANITIZE}" STREQUAL "" OR FUZZ)
    set(instrumented ON)
  endif()
  extract_werror_decide(decision line "${EXTRACT_WERROR}" "${CMAKE_CXX_COMPILER_ID}"
                        "${CMAKE_CXX_COMPILER_VERSION}" ${instrumented})
  if(line)
    message(STATUS "${line}")
  endif()
  if(decision)
    add_compile_options(-Werror)
  endif()
endfunction()
