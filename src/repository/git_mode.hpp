// The file modes that Git records in trees and in the index.
#pragma once

#include <cstdint>

namespace pull::git_mode {

inline constexpr std::uint32_t directory = 040000;
inline constexpr std::uint32_t regular = 0100644;
// A regular file as old versions of Git recorded it; read as `regular`.
inline constexpr std::uint32_t group_writable = 0100664;
inline constexpr std::uint32_t executable = 0100755;
inline constexpr std::uint32_t symbolic_link = 0120000;
inline constexpr std::uint32_t submodule = 0160000;

}  // namespace pull::git_mode
