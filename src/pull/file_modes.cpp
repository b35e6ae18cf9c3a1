/*
 * Maps system file kinds and permissions to Git modes and back. Errors show the mode either as
 * ls-style letters or as seven octal digits.
 */
#include "pull/file_modes.hpp"

#include <string>

#include "base/format.hpp"
#include "repository/git_mode.hpp"

namespace pull {

namespace {

// The owner's execute bit alone decides between executable and regular.
constexpr std::uint32_t owner_execute = 0100;

// The letters that mark a kind without a Git mode.
std::string_view kind_letters(platform::file_kind kind) {
  switch (kind) {
    case platform::file_kind::named_pipe:
      return "p";
    case platform::file_kind::socket:
      return "S";
    case platform::file_kind::block_device:
      return "D";
    case platform::file_kind::character_device:
      return "Dc";
    case platform::file_kind::other:
      return "?";
    case platform::file_kind::regular:
    case platform::file_kind::directory:
    case platform::file_kind::symbolic_link:
      break;
  }
  // Kinds that do have a Git mode fall through to "-".
  return "-";
}

// The kind letters, then "rwx" for each permission bit present, "-" for each missing.
std::string mode_letters(const platform::file_status& reported) {
  std::string out(kind_letters(reported.kind));
  // Bits 8 down to 0, where bit % 3 picks r for 2, w for 1 and x for 0: permissions 0640 give
  // "rw-r-----".
  for (int bit = 8; bit >= 0; --bit) out.push_back((reported.permissions >> bit) & 1 ? "xwr"[bit % 3] : '-');
  return out;
}

// The mode in octal, zeros in front up to seven digits.
std::string seven_octal_digits(std::uint32_t mode) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
    mode >>= 3;
  } while (mode != 0);
  // Pads with zeros to seven digits and adds none when the number is longer: 0644 gives "0000644",
  // and 0 gives "0000000" because the loop writes one digit first.
  return std::string(digits.size() < 7 ? 7 - digits.size() : 0, '0') + digits;
}

}  // namespace

result<std::uint32_t> git_mode_from_os(const platform::file_status& reported) {
  switch (reported.kind) {
    case platform::file_kind::directory:
      return git_mode::directory;
    case platform::file_kind::regular:
      // No other permission bit counts, so 0700 and 0711 both give executable.
      return (reported.permissions & owner_execute) ? git_mode::executable : git_mode::regular;
    case platform::file_kind::symbolic_link:
      return git_mode::symbolic_link;
    default:
      return fail(format("no equivalent git mode for %s", {mode_letters(reported)}));
  }
}

result<os_mode> os_mode_from_git(std::uint32_t mode) {
  switch (mode) {
    case git_mode::directory:
    case git_mode::submodule:
      // A submodule is created on disk as a directory.
      return os_mode{platform::file_kind::directory, 0777};
    case git_mode::regular:
    // The group-writable mode is created as 0644, like a regular file.
    case git_mode::group_writable:
      return os_mode{platform::file_kind::regular, 0644};
    case git_mode::executable:
      return os_mode{platform::file_kind::regular, 0755};
    case git_mode::symbolic_link:
      return os_mode{platform::file_kind::symbolic_link, 0777};
    default:
      return fail(format("malformed mode (%s)", {seven_octal_digits(mode)}));
  }
}

}  // namespace pull
