// The process: its arguments, environment, standard output, exit and randomness.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace pull::platform {

// The process's arguments in UTF-8, the program's command word first. On
// Windows they come from the wide command line split by the system's rules,
// and argc/argv are not used.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Writes the bytes to standard output unchanged (no newline translation)
// and gives the number of bytes written, or the failure.
result<std::size_t> write_standard_output(std::string_view bytes);

[[noreturn]] void exit_process(int status);

// The variable's value in UTF-8, or nothing when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// A number from the system's random source.
result<std::uint32_t> random_number();

// The number of processors this process may run on: those of its affinity
// mask (taskset, a cgroup's cpuset, Windows's process affinity), at least 1.
unsigned available_processors();

// Has every thread allocate from the one heap. The threads of a run (the
// pack parser, the working tree's hashing threads) allocate little at a
// time, mostly from their thread caches, while a heap of their own would keep
// pages that no other thread can reuse once they end. To be called before
// the first thread starts; does nothing where the allocator has no such
// setting.
void use_one_heap();

// Gives the system back the pages of freed heap memory that the allocator
// would otherwise keep mapped, so that a step that has freed much leaves no
// high water mark for the next to add to.
void release_free_memory();

}  // namespace pull::platform
