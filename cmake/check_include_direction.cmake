# Fails when a source file under src/ includes a header of a module that its
# own module does not rest on.
#   cmake -DSOURCE_DIR=<repository root>/src -P check_include_direction.cmake
#
# The modules are folders, sub-folders included: a file belongs to the
# folder that holds it, and so does a header it includes. A module may
# include its own headers and those of every module it rests on, directly
# or through others. From the bottom up:
#
#   base
#   platform                      the operating system's interfaces
#   platform/posix, platform/windows
#                                 their two implementations: they rest on
#                                 platform, and no other module includes them
#   repository
#   remote                        endpoints, the upload-pack protocol, fetch,
#                                 the transport interface and its registry,
#                                 the local and daemon transports
#   remote/http, remote/ssh       the two transports with clients of their
#                                 own: layers on top of remote, beside each
#                                 other (neither includes the other), and
#                                 beside pull too
#   pull                          rests on remote alone: it reaches the
#                                 transports through the registry
#   cmd/pull                      the program: it rests on pull and on both
#                                 transports, and registers them at start-up
#
# Where each sub-folder sits is decided here, once; a file in a folder not
# listed fails the check until its folder is placed.
cmake_minimum_required(VERSION 3.25)

set(modules base platform platform/posix platform/windows repository remote remote/http remote/ssh pull cmd/pull)
# Each module and the modules it rests on directly.
set(rests_on_base "")
set(rests_on_platform base)
set(rests_on_platform/posix platform)
set(rests_on_platform/windows platform)
set(rests_on_repository platform)
set(rests_on_remote repository)
set(rests_on_remote/http remote)
set(rests_on_remote/ssh remote)
set(rests_on_pull remote)
set(rests_on_cmd/pull pull remote/http remote/ssh)

# The module of a path below src/: the folder that holds it, or "" when that
# folder is no module.
function(module_of path out)
  get_filename_component(folder "${path}" DIRECTORY)
  if(folder IN_LIST modules)
    set(${out} "${folder}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Every module that `module` rests on, directly or through others.
function(everything_below module out)
  set(below "")
  set(pending ${rests_on_${module}})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST below)
      list(APPEND below "${next}")
      list(APPEND pending ${rests_on_${next}})
    endif()
  endwhile()
  set(${out} "${below}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.hpp")
list(SORT sources)
set(violations "")
foreach(source IN LISTS sources)
  module_of("${source}" own_module)
  if(own_module STREQUAL "")
    string(APPEND violations "${source}: not in a known module\n")
    continue()
  endif()
  everything_below("${own_module}" allowed)
  list(APPEND allowed "${own_module}")
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    module_of("${included}" included_module)
    if(included_module STREQUAL "")
      string(APPEND violations "${source}: includes ${included}, which is in no known module\n")
    elseif(NOT included_module IN_LIST allowed)
      string(APPEND violations "${source}: includes ${included}, but ${own_module} does not rest on ${included_module}\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes that point up or sideways:\n${violations}")
endif()
