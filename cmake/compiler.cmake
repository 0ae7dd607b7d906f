set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()

# -g1 keeps the line tables that a crash record's stack trace needs.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -g1")
add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
add_link_options(-fuse-ld=mold)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 raises these falsely, from inside the standard library.
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized -Wno-stringop-overflow -Wno-array-bounds)
else()
  # Clang cannot unroll a loop as asked once the sanitizers have instrumented it.
  add_compile_options(-Wno-pass-failed)
  # What a mutex guards, and the functions called with it held, as core/thread_safety.h marks them.
  add_compile_options(-Wthread-safety)
endif()

add_compile_definitions($<$<CONFIG:Debug>:KORVANE_CHECKS>)

if(KORVANE_SANITIZE)
  set(CMAKE_CXX_FLAGS_RELEASE "-O1 -g1")
  add_compile_options(-fsanitize=${KORVANE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # The contracts that only cost a check, such as that a draft enters only the states that its description allows.
  add_compile_definitions(_GLIBCXX_ASSERTIONS KORVANE_CHECKS)
  add_link_options(-fsanitize=${KORVANE_SANITIZE})
  # The check of an object's dynamic type reads its vtable only after making sure, through a pipe, that the memory can
  # be read. With every descriptor taken, as the tests of a server that has run out of them do, no pipe can be made,
  # and any object whose type has not been checked before is reported as having an invalid vptr.
  if(KORVANE_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize=vptr)
  endif()
endif()
