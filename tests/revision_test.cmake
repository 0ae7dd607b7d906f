# Checks what cmake/revision.cmake names: the release's revision in a folder that is no checkout of its own, and in one
# that is, its HEAD and that commit's day, "-dirty" only while a tracked file has changed; and that it leaves a header
# that would not change alone.
#
# cmake -DSCRIPT=.../revision.cmake -DFOLDER=... -P revision_test.cmake
cmake_minimum_required(VERSION 3.25)

function(name_revision source)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DOUTPUT=${FOLDER}/built_revision.h
                          -DRELEASE_COMMIT=cd25eab-dirty -DRELEASE_DATE=2026-10-03 -P ${SCRIPT} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(expect commit date)
  file(READ ${FOLDER}/built_revision.h header)
  string(REGEX MATCH "BUILT_COMMIT = \"([^\"]*)\"" found "${header}")
  set(found_commit ${CMAKE_MATCH_1})
  string(REGEX MATCH "BUILT_DATE = \"([^\"]*)\"" found "${header}")
  if(NOT found_commit STREQUAL commit OR NOT CMAKE_MATCH_1 STREQUAL date)
    message(FATAL_ERROR "expected ${commit} ${date}, the header names ${found_commit} ${CMAKE_MATCH_1}")
  endif()
endfunction()

file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/unpacked)

# A folder within the build, which may itself lie in a checkout, is no checkout of its own.
name_revision(${FOLDER}/unpacked)
expect(cd25eab-dirty 2026-10-03)

find_program(GIT git)
if(NOT GIT)
  return()
endif()

set(checkout ${FOLDER}/checkout)
file(WRITE ${checkout}/tracked.txt "first\n")
function(git)
  execute_process(COMMAND ${GIT} -C ${checkout} -c user.name=Tester -c user.email=tester@localhost ${ARGN}
                  OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(output "${output}" PARENT_SCOPE)
endfunction()
git(init --quiet)
git(add tracked.txt)
set(ENV{GIT_COMMITTER_DATE} "2024-02-29T00:30:00+02:00")
git(commit --quiet -m "The first.")
git(rev-parse --short HEAD)
set(head ${output})

# The commit's day where it was made, not that day in another zone.
name_revision(${checkout})
expect(${head} 2024-02-29)
file(TIMESTAMP ${FOLDER}/built_revision.h written "%s")

# A file that git does not track is no change to the source it knows.
file(WRITE ${checkout}/untracked.txt "new\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
name_revision(${checkout})
expect(${head} 2024-02-29)
file(TIMESTAMP ${FOLDER}/built_revision.h unchanged "%s")
if(NOT unchanged STREQUAL written)
  message(FATAL_ERROR "the header was rewritten with the same revision")
endif()

file(APPEND ${checkout}/tracked.txt "second\n")
name_revision(${checkout})
expect(${head}-dirty 2024-02-29)
