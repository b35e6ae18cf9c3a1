// The operating system's files, directories and paths.
//
// Paths are UTF-8 text in the system's own form. Every failure of the system
// is an error whose text names the operation, the full path and the system's
// reason, e.g. "open /repo/HEAD: No such file or directory". A missing file
// or directory on the path carries the identity errors::not_exist; an
// existing target of an exclusive create carries errors::exist; a symbolic
// link the system refuses for lack of privilege carries
// errors::privilege_not_held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace pull::platform {

// Separator of the system's own path form.
#ifdef _WIN32
inline constexpr char path_separator = '\\';
#else
inline constexpr char path_separator = '/';
#endif

// The longest full path, and the longest element of one, that the system's
// file calls take: in UTF-16 code units on Windows, in bytes elsewhere.
#ifdef _WIN32
inline constexpr std::size_t max_path_length = 259;
#else
inline constexpr std::size_t max_path_length = 4095;
#endif
inline constexpr std::size_t max_name_length = 255;

// Whether file names that differ only in letter case name one file. Taken
// to hold on Windows, whose file systems are set up that way; never on POSIX.
#ifdef _WIN32
inline constexpr bool file_names_ignore_case = true;
#else
inline constexpr bool file_names_ignore_case = false;
#endif

// Whether the system keeps a file's execute permission. Windows keeps none:
// no file is executable there.
#ifdef _WIN32
inline constexpr bool files_keep_execute_bit = false;
#else
inline constexpr bool files_keep_execute_bit = true;
#endif

// Whether the status of a file open for writing, read before it is closed,
// is what its path shows once it is closed. Not taken to hold on Windows,
// where closing a written file may still set its last-write time.
#ifdef _WIN32
inline constexpr bool file_status_final_before_close = false;
#else
inline constexpr bool file_status_final_before_close = true;
#endif

// `other` is any kind the system reports that none of the others names.
enum class file_kind {
  regular,
  directory,
  symbolic_link,
  named_pipe,
  socket,
  block_device,
  character_device,
  other,
};

struct file_status {
  file_kind kind = file_kind::other;
  std::uint64_t size = 0;
  // Permission bits in the POSIX layout (0777 mask).
  std::uint32_t permissions = 0;
  // Nanoseconds since 1970-01-01 UTC. The change time is the one git
  // records as a file's ctime: on POSIX the inode change time; on Windows
  // the creation time, as Git for Windows records it.
  std::int64_t modification_time = 0;
  std::int64_t change_time = 0;
  // The device and inode numbers and the owner, as git records them: 0 on
  // Windows, where Git for Windows records 0.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t user = 0;
  std::uint32_t group = 0;
};

struct directory_entry {
  std::string name;
  file_kind kind = file_kind::other;
};

// Flags of open_file; combine with |.
enum open_flag : unsigned {
  open_read = 0,         // read only
  open_write = 1 << 0,   // write only
  open_read_write = 1 << 1,
  open_create = 1 << 2,  // create when missing
  open_truncate = 1 << 3,
  open_exclusive = 1 << 4,  // with open_create: fail when the file exists
};

enum class seek_origin { start, current, end };

class directory;

// An open file. Closing it ends any lock taken on it.
class file {
 public:
  file() = default;
  ~file();
  file(file&& other) noexcept;
  file& operator=(file&& other) noexcept;
  file(const file&) = delete;
  file& operator=(const file&) = delete;

  bool is_open() const;
  const std::string& path() const { return path_; }

  // Reads up to buffer.size() bytes; 0 means the end of the file.
  result<std::size_t> read(std::span<char> buffer);
  // Reads up to buffer.size() bytes at the offset, not moving the position.
  result<std::size_t> read_at(std::span<char> buffer, std::uint64_t offset);
  // Writes all the bytes in one call of the system (retrying a short write).
  status write(std::string_view bytes);
  result<std::uint64_t> seek(std::int64_t offset, seek_origin origin);
  status truncate(std::uint64_t length);
  result<file_status> stat();
  // Takes the system's exclusive byte-range lock over 4,294,967,295 bytes
  // from offset 0 when nobody else holds it: false, without waiting, when
  // another holder (of this process or another) has it.
  result<bool> try_lock();
  // Whether the open file is still the one its path names: false once the
  // path was removed, or renamed over by another file, since the open.
  result<bool> is_at_path();
  // Writes the file's data and size through to the storage device.
  status sync();
  status close();

 private:
  friend result<file> open_file(const std::string& path, unsigned flags, std::uint32_t mode);
  friend class directory;

  file(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;
  std::string path_;
};

result<file> open_file(const std::string& path, unsigned flags, std::uint32_t mode);

// An entry of a directory with its status, not following a link; `failure`
// holds the status call's error where it failed (the entry vanished, say).
struct directory_entry_status {
  std::string name;
  file_status status;
  std::optional<error> failure;
};

// An open directory whose entries are reached by their names, relative to
// it, without the system walking the full path again for each. Failures
// name the entry's full path, as the calls on full paths do.
class directory {
 public:
  directory() = default;
  ~directory();
  directory(directory&& other) noexcept;
  directory& operator=(directory&& other) noexcept;
  directory(const directory&) = delete;
  directory& operator=(const directory&) = delete;

  // The directory at the full path, following links; failures as
  // read_directory's ("open <path>: ...").
  static result<directory> open(std::string path);

  const std::string& path() const { return path_; }
  // The full path of an entry.
  std::string path_of(std::string_view name) const;

  // The entries without "." and "..", in ascending byte order, each with its
  // status as link_stat_path gives it.
  result<std::vector<directory_entry_status>> list();
  // An entry for reading, following a link.
  result<file> open_file(std::string_view name) const;

 private:
  std::intptr_t handle_ = -1;
  std::string path_;
};

// Status following symbolic links, and of the link itself.
result<file_status> stat_path(const std::string& path);
result<file_status> link_stat_path(const std::string& path);

// The entries of a directory without "." and "..", in ascending byte order.
result<std::vector<directory_entry>> read_directory(const std::string& path);

// Makes one directory with mode 0755; an existing directory is a failure.
status make_directory(const std::string& path);
// Makes a directory and its missing parents, mode 0755; existing ones are kept.
status make_directories(const std::string& path);
// Removes one file or one empty directory.
status remove_path(const std::string& path);
// Removes a file or a whole directory tree; a missing path is no failure.
status remove_tree(const std::string& path);
// Renames, replacing an existing target, also one that this process or
// another holds open (with delete sharing, on Windows); the open handles keep
// the replaced file. On Windows that takes the rename by the POSIX rule
// (Windows 10 1809 and later, on NTFS); where the system or the file system
// lacks it (Wine too) a target held open is refused, and nothing moves.
status rename_path(const std::string& from, const std::string& to);
// Writes a directory's entries (a file made, renamed into it or removed)
// through to the storage device; does nothing where the system has no such
// call (Windows).
status sync_directory(const std::string& path);

// Fails, with the system's error naming the path, where this process may not
// make or remove entries in the directory now (no write permission, a
// read-only file system); the system's own access check, nothing is made.
status check_directory_writable(const std::string& path);
// Fails, with the system's error naming the path ("remove <path>: ..."),
// where the file could not be removed or replaced now because another
// program holds it open without sharing its deletion (Windows: the file is
// opened for deletion and closed again; a sharing violation is the one
// failure, other refusals are left to the change itself). A missing path is
// no failure. Nothing to check on POSIX, where that depends on the directory
// alone.
status check_file_removable(const std::string& path);

status create_symbolic_link(const std::string& target, const std::string& link);
result<std::string> read_symbolic_link(const std::string& link);

// Full-path rules: the path made absolute against the current directory (an
// empty path is the current directory) and cleaned lexically.
result<std::string> absolute_path(std::string_view path);
// Lexical cleaning in the system's form: "." and empty elements dropped, ".."
// removing the element before it, no trailing separator but at a root.
std::string clean_path(std::string_view path);
bool is_absolute_path(std::string_view path);
// The two joined with one separator and cleaned.
std::string join_path(std::string_view base, std::string_view name);
// The path that leads from the directory `base` to `target`, both absolute,
// cleaned lexically ("." when they are one); nothing when none leads there,
// as between two volumes.
std::optional<std::string> relative_path(std::string_view base, std::string_view target);

}  // namespace pull::platform
