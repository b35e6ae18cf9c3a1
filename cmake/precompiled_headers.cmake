# Precompiled headers that follow the headers they are made from.
#
# A package upgrade installs headers with the package's own modification
# times, often older than a precompiled header made from the headers they
# replace: ninja, comparing modification times, keeps the precompiled header,
# and clang, which records each input's size and time in it, then refuses it
# on every compile ("file ... has been modified since the precompiled header
# ... was built"). So before each build a check looks at every precompiled
# header of clang's in the build directory and, when one of its inputs is
# gone or changed since the header was made (its inode change time, which
# every install, copy and edit moves, is newer), touches a stamp header that
# each precompiled header includes: the build then makes them again, and the
# sources that use them.
#
#   pull_precompile_headers(<target> <header>...)  target_precompile_headers
#                                                  with the stamp and the check

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(PULL_PCH_STAMP "${CMAKE_BINARY_DIR}/precompiled_header_inputs_changed.h")
  if(NOT EXISTS "${PULL_PCH_STAMP}")
    file(WRITE "${PULL_PCH_STAMP}" "// Touched when an input of a precompiled header changed.\n")
  endif()
  # Always run; the stamp is rewritten only when something changed, and
  # ninja (restat) rebuilds nothing after it otherwise.
  add_custom_target(pull_precompiled_header_check
    COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/check_precompiled_headers.sh" "${CMAKE_CXX_COMPILER}" "${PULL_PCH_STAMP}"
            "${CMAKE_BINARY_DIR}"
    BYPRODUCTS "${PULL_PCH_STAMP}"
    VERBATIM)
endif()

function(pull_precompile_headers target)
  if(PULL_PCH_STAMP)
    target_precompile_headers(${target} PRIVATE ${ARGN} "${PULL_PCH_STAMP}")
    add_dependencies(${target} pull_precompiled_header_check)
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
