# Writes the header that names the source a build is made of: in a checkout of its own, the short name of `HEAD`,
# with "-dirty" while a tracked file differs from it, and the day of that commit; elsewhere, as in an unpacked archive
# or without git, the release's own. It runs at every build, and rewrites the header only when that changes, so that a
# build of the same source compiles nothing again.
#
# cmake -DSOURCE_DIR=... -DOUTPUT=... -DRELEASE_COMMIT=... -DRELEASE_DATE=... -P revision.cmake
cmake_minimum_required(VERSION 3.25)

set(commit ${RELEASE_COMMIT})
set(date ${RELEASE_DATE})

function(git output)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed)
    set(text "")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

find_program(GIT git)
if(GIT)
  # A source folder inside another project's checkout is not one of its own.
  git(top rev-parse --show-toplevel)
  file(REAL_PATH ${SOURCE_DIR} source)
  if(NOT "${top}" STREQUAL "")
    file(REAL_PATH ${top} top)
  endif()
  if("${top}" STREQUAL "${source}")
    git(head rev-parse --short HEAD)
    git(day log -1 --format=%cd --date=short HEAD)
  endif()
  if(NOT "${head}" STREQUAL "" AND NOT "${day}" STREQUAL "")
    # No optional locks: a build that runs beside the user's own git commands must not take the index from them.
    git(changes --no-optional-locks status --porcelain --untracked-files=no)
    set(commit ${head})
    if(NOT "${changes}" STREQUAL "")
      string(APPEND commit "-dirty")
    endif()
    set(date ${day})
  endif()
endif()

file(CONFIGURE OUTPUT ${OUTPUT} @ONLY CONTENT [[
// Written by the build: the revision of the source that it was made of.
#pragma once
namespace korvane {
inline constexpr const char* BUILT_COMMIT = "@commit@";
inline constexpr const char* BUILT_DATE = "@date@";
}
]])
