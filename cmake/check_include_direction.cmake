# Fails when a source file under src/ includes a module above its own.
# The modules from the bottom up: base, platform, repository, remote, pull,
# cmd. A module may include itself and the modules below it.
#   cmake -DSOURCE_DIR=<repository root>/src -P check_include_direction.cmake
set(layers base platform repository remote pull cmd)

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.hpp")
set(violations "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" own_module "${source}")
  list(FIND layers "${own_module}" own_rank)
  if(own_rank EQUAL -1)
    string(APPEND violations "${source}: not in a known module\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    string(REGEX MATCH "^[^/]+" included_module "${included}")
    list(FIND layers "${included_module}" included_rank)
    if(included_rank GREATER own_rank)
      string(APPEND violations "${source}: includes ${included}, a module above ${own_module}\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes that point up:\n${violations}")
endif()
