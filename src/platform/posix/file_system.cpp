/*
 * Gives the file-system calls their POSIX form: open files and directories own a descriptor or a
 * DIR handle and close it when destroyed, and statuses come from statx. Calls that change
 * something on disk first pass file_change_allowed, which can fail them before the system is
 * asked. A path holding a NUL byte fails with EINVAL, and system calls that a signal interrupts
 * (EINTR) are retried wherever they loop. Directory listings come back sorted by name. The path
 * helpers at the end work on strings, asking the system only for the working directory.
 */
#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/file_faults.hpp"
#include "platform/posix/os_error.hpp"

namespace pull::platform {

namespace {

// Maps the type bits of a mode to file_kind; any type not tested here becomes other.
file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode)) return file_kind::directory;
  if (S_ISLNK(mode)) return file_kind::symbolic_link;
  if (S_ISFIFO(mode)) return file_kind::named_pipe;
  if (S_ISSOCK(mode)) return file_kind::socket;
  if (S_ISBLK(mode)) return file_kind::block_device;
  if (S_ISCHR(mode)) return file_kind::character_device;
  return file_kind::other;
}

// Seconds and nanoseconds as one count: 2 s plus 500 ns gives 2,000,000,500. An int64 holds about
// 292 years of nanoseconds on either side of the epoch.
std::int64_t nanoseconds(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The status by statx, or the errno of its failure.
int read_status(int dirfd, const char* path, int flags, file_status& st) {
  struct statx sx;
  // The flags pass through: AT_EMPTY_PATH with an empty path reads the descriptor itself, and
  // AT_SYMLINK_NOFOLLOW reads a link rather than its target.
  if (statx(dirfd, path, flags, STATX_BASIC_STATS, &sx) != 0) return errno;
  st.kind = kind_of(sx.stx_mode);
  st.size = sx.stx_size;
  // Only the nine rwx bits are kept, so setuid, setgid and sticky bits are dropped: 04755 gives
  // 0755.
  st.permissions = sx.stx_mode & 0777;
  st.modification_time = nanoseconds(sx.stx_mtime);
  st.change_time = nanoseconds(sx.stx_ctime);
  // The number stat gives as st_dev.
  st.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.inode = sx.stx_ino;
  st.user = sx.stx_uid;
  st.group = sx.stx_gid;
  return 0;
}

// A path holding a NUL byte names no file (the system would take it as cut
// short there): it fails as the system fails an invalid argument, the
// failure naming `path`. `other` is a second path of the same call.
status check_path(std::string_view op, std::string_view path, std::string_view other = {}) {
  if (path.find('\0') != std::string_view::npos || other.find('\0') != std::string_view::npos) {
    return fail(os_error(op, path, EINVAL));
  }
  return {};
}

// The failure names `name`, which for a descriptor's status is the path it was opened by rather
// than the empty path given to statx.
result<file_status> status_of(int dirfd, const char* path, int flags, std::string_view op, std::string_view name) {
  file_status st;
  if (const int e = read_status(dirfd, path, flags, st); e != 0) return fail(os_error(op, name, e));
  return st;
}

}  // namespace

// Closes without reporting a failure; a caller that must know calls close(), which leaves handle_
// at -1 so that this closes nothing.
file::~file() {
  if (is_open()) ::close(static_cast<int>(handle_));
}

// The moved-from file gets -1, so the descriptor is closed once, by this file.
file::file(file&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }

file& file::operator=(file&& other) noexcept {
  // Without this check, self-assignment would close the descriptor it then keeps.
  if (this != &other) {
    if (is_open()) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

bool file::is_open() const { return handle_ >= 0; }

// One read call: the count may be less than asked, and 0 means the end of the file.
result<std::size_t> file::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(os_error("read", path_, errno));
  }
}

// pread leaves the descriptor's offset where it was, so read_at does not disturb read or seek.
result<std::size_t> file::read_at(std::span<char> buffer, std::uint64_t offset) {
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(os_error("read", path_, errno));
  }
}

status file::write(std::string_view bytes) {
  TRY(file_change_allowed(file_change::write, path_));
  // write may take only part of the bytes, e.g. 10 of 16; those are dropped from the view and the
  // rest is written again.
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("write", path_, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Gives the new offset from the start of the file, as lseek does.
result<std::uint64_t> file::seek(std::int64_t offset, seek_origin origin) {
  const int whence = origin == seek_origin::start ? SEEK_SET : origin == seek_origin::current ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
  if (pos < 0) return fail(os_error("seek", path_, errno));
  return static_cast<std::uint64_t>(pos);
}

status file::truncate(std::uint64_t length) {
  TRY(file_change_allowed(file_change::truncate, path_));
  // ftruncate can also grow the file; the added bytes read as zeros.
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) != 0) {
    return fail(os_error("truncate", path_, errno));
  }
  return {};
}

result<file_status> file::stat() {
  // Describes the open descriptor itself, even after its path was removed or renamed.
  return status_of(static_cast<int>(handle_), "", AT_EMPTY_PATH, "stat", path_);
}

result<bool> file::try_lock() {
  // A write lock over the range LockFileEx takes on Windows: 4,294,967,295
  // bytes from the start.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // A fixed length rather than 0, which would mean up to the end of the file however it grows.
  fl.l_len = static_cast<off_t>(4294967295LL);
  for (;;) {
    // F_OFD_SETLK ties the lock to this open file description, not to the process, so another open
    // of the same file in this process conflicts with it. It never waits: a lock held elsewhere
    // gives false.
    if (::fcntl(static_cast<int>(handle_), F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno != EINTR) return fail(os_error("lock", path_, errno));
  }
}

// Compares device and inode of the open descriptor with what the path names now, without following
// a final link: false once the path is gone or names another file, e.g. after a rename replaced
// it.
result<bool> file::is_at_path() {
  struct stat open_status {};
  if (::fstat(static_cast<int>(handle_), &open_status) != 0) return fail(os_error("stat", path_, errno));
  struct stat path_status {};
  if (::lstat(path_.c_str(), &path_status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(os_error("lstat", path_, errno));
  }
  return open_status.st_dev == path_status.st_dev && open_status.st_ino == path_status.st_ino;
}

status file::sync() {
  TRY(file_change_allowed(file_change::sync, path_));
  if (::fsync(static_cast<int>(handle_)) != 0) return fail(os_error("sync", path_, errno));
  return {};
}

status file::close() {
  // A second close fails instead of closing a descriptor number that may since have been reused.
  if (!is_open()) return fail(error("close " + path_ + ": file already closed"));
  int fd = static_cast<int>(handle_);
  // Cleared before ::close, so that the destructor never closes it again, even when close reports
  // a failure.
  handle_ = -1;
  if (::close(fd) != 0) return fail(os_error("close", path_, errno));
  return {};
}

result<file> open_file(const std::string& path, unsigned flags, std::uint32_t mode) {
  TRY(check_path("open", path));
  // Only opens that may change the file ask file_change_allowed; a read-only open does not.
  if (flags & (open_write | open_read_write | open_create | open_truncate)) {
    TRY(file_change_allowed(file_change::open, path));
  }
  // O_CLOEXEC keeps programs this process starts from inheriting the descriptor.
  int oflags = O_CLOEXEC;
  // Read-write wins when both write bits are set; with neither bit set, the file opens read-only.
  if (flags & open_read_write) {
    oflags |= O_RDWR;
  } else if (flags & open_write) {
    oflags |= O_WRONLY;
  } else {
    oflags |= O_RDONLY;
  }
  if (flags & open_create) oflags |= O_CREAT;
  if (flags & open_truncate) oflags |= O_TRUNC;
  if (flags & open_exclusive) oflags |= O_EXCL;
  for (;;) {
    // The mode counts only when the file is created, and the process umask is taken from it.
    int fd = ::open(path.c_str(), oflags, static_cast<mode_t>(mode));
    if (fd >= 0) return file(fd, path);
    if (errno != EINTR) return fail(os_error("open", path, errno));
  }
}

directory::~directory() {
  if (handle_ != -1) ::closedir(reinterpret_cast<DIR*>(handle_));
}

directory::directory(directory&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

directory& directory::operator=(directory&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::closedir(reinterpret_cast<DIR*>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

// O_DIRECTORY makes a path naming anything but a directory fail with ENOTDIR. fdopendir then owns
// the descriptor; when it fails, the descriptor is closed here.
result<directory> directory::open(std::string path) {
  TRY(check_path("open", path));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error("open", path, errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved because close may change errno.
    const int e = errno;
    ::close(fd);
    return fail(os_error("open", path, e));
  }
  directory d;
  d.handle_ = reinterpret_cast<std::intptr_t>(dir);
  d.path_ = std::move(path);
  return d;
}

// Adds a slash only when the path does not end in one: "a" and "b" give "a/b", and "/" and "b"
// give "/b".
std::string directory::path_of(std::string_view name) const {
  std::string out;
  out.reserve(path_.size() + 1 + name.size());
  out.append(path_);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The names are read and sorted before any status is read. A name whose status cannot be read
// keeps its entry, with the failure noted in it, rather than failing the whole list.
result<std::vector<directory_entry_status>> directory::list() {
  DIR* dir = reinterpret_cast<DIR*>(handle_);
  ::rewinddir(dir);
  std::vector<directory_entry_status> entries;
  for (;;) {
    // readdir gives null both at the end and on failure, so only a changed errno tells the two
    // apart.
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(directory_entry_status{std::string(name), {}, std::nullopt});
  }
  if (errno != 0) return fail(os_error("readdirent", path_, errno));
  // Sorted by the names' bytes, so the order does not depend on the file system.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  const int fd = ::dirfd(dir);
  for (directory_entry_status& e : entries) {
    // Read relative to the directory's descriptor without following links, so a link is reported
    // as a link.
    if (const int failed = read_status(fd, e.name.c_str(), AT_SYMLINK_NOFOLLOW, e.status); failed != 0) {
      e.failure = os_error("lstat", path_of(e.name), failed);
    }
  }
  return entries;
}

result<file> directory::open_file(std::string_view name) const {
  // Tested here rather than by check_path, so that the failure names the full path.
  if (name.find('\0') != std::string_view::npos) return fail(os_error("open", path_of(name), EINVAL));
  const std::string name_text(name);
  for (;;) {
    // Opened relative to the open directory, not by its path.
    const int fd = ::openat(::dirfd(reinterpret_cast<DIR*>(handle_)), name_text.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return file(fd, path_of(name));
    if (errno != EINTR) return fail(os_error("open", path_of(name), errno));
  }
}

// Follows a final symbolic link; link_stat_path below reports the link itself.
result<file_status> stat_path(const std::string& path) {
  TRY(check_path("stat", path));
  return status_of(AT_FDCWD, path.c_str(), 0, "stat", path);
}

result<file_status> link_stat_path(const std::string& path) {
  TRY(check_path("lstat", path));
  return status_of(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, "lstat", path);
}

// Kinds come from d_type, so a stat is needed only where the file system gives DT_UNKNOWN. Other
// d_type values, such as a FIFO or a socket, stay other, unlike what kind_of gives.
result<std::vector<directory_entry>> read_directory(const std::string& path) {
  TRY(check_path("open", path));
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fail(os_error("open", path, errno));
  std::vector<directory_entry> entries;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    directory_entry e{std::string(name), file_kind::other};
    switch (ent->d_type) {
      case DT_REG: e.kind = file_kind::regular; break;
      case DT_DIR: e.kind = file_kind::directory; break;
      case DT_LNK: e.kind = file_kind::symbolic_link; break;
      case DT_UNKNOWN: {
        struct stat st;
        // A failed fstatat leaves the kind as other.
        if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) e.kind = kind_of(st.st_mode);
        break;
      }
      default: break;
    }
    entries.push_back(std::move(e));
  }
  // Saved before closedir, which may change errno.
  const int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0) return fail(os_error("readdirent", path, read_errno));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

status make_directory(const std::string& path) {
  TRY(check_path("mkdir", path));
  TRY(file_change_allowed(file_change::make_directory, path));
  // 0755 before the umask is taken from it.
  if (::mkdir(path.c_str(), 0755) != 0) return fail(os_error("mkdir", path, errno));
  return {};
}

status make_directories(const std::string& path) {
  TRY(check_path("mkdir", path));
  struct stat st;
  // stat follows links, so a link to a directory counts as done; anything else already at the path
  // fails with ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_error("mkdir", path, ENOTDIR));
  }
  // Make the parent first, then this directory.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  // A slash at 0 means that the parent is the root, which is never made.
  if (slash != std::string_view::npos && slash > 0) {
    TRY(make_directories(std::string(p.substr(0, slash))));
  }
  TRY(file_change_allowed(file_change::make_directory, path));
  if (::mkdir(path.c_str(), 0755) != 0) {
    const int e = errno;
    // Another process may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(os_error("mkdir", path, e));
  }
  return {};
}

status remove_path(const std::string& path) {
  TRY(check_path("remove", path));
  TRY(file_change_allowed(file_change::remove, path));
  // unlink first; rmdir removes only an empty directory.
  if (::unlink(path.c_str()) == 0) return {};
  const int unlink_errno = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  // Report the reason that fits what the path is.
  const int rmdir_errno = errno;
  // For a file, rmdir fails with ENOTDIR, so unlink's error is reported; for a directory, rmdir's
  // error is reported, e.g. ENOTEMPTY.
  return fail(os_error("remove", path, rmdir_errno == ENOTDIR ? unlink_errno : rmdir_errno));
}

status remove_tree(const std::string& path) {
  TRY(check_path("remove", path));
  struct stat st;
  // lstat, so a link to a directory is unlinked and never followed into; a missing path counts as
  // removed.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(os_error("remove", path, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    TRY_ASSIGN(auto entries, read_directory(path));
    // Children are removed depth-first before rmdir; the first failure stops the removal and
    // leaves the rest in place.
    for (const auto& e : entries) TRY(remove_tree(path + "/" + e.name));
    TRY(file_change_allowed(file_change::remove, path));
    if (::rmdir(path.c_str()) != 0) return fail(os_error("remove", path, errno));
    return {};
  }
  TRY(file_change_allowed(file_change::remove, path));
  if (::unlink(path.c_str()) != 0) return fail(os_error("remove", path, errno));
  return {};
}

status rename_path(const std::string& from, const std::string& to) {
  // Both paths are checked, but a failure names `to`, with `from` in the operation text; only `to`
  // is given to file_change_allowed.
  TRY(check_path("rename " + from, to, from));
  TRY(file_change_allowed(file_change::rename, to));
  // rename replaces a file already at `to` in one step.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error("rename " + from, to, errno));
  return {};
}

// fsync on a directory makes its entries durable (files created, renamed or removed in it), which
// syncing a file alone does not.
status sync_directory(const std::string& path) {
  TRY(check_path("sync", path));
  TRY(file_change_allowed(file_change::sync, path));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error("open", path, errno));
  const int synced = ::fsync(fd);
  // Saved before close can change it.
  const int e = errno;
  ::close(fd);
  if (synced != 0) return fail(os_error("sync", path, e));
  return {};
}

status check_directory_writable(const std::string& path) {
  TRY(check_path("access", path));
  // Adding or removing entries needs both write and search permission on the directory. access
  // checks with the real user and group ids, not the effective ones.
  if (::access(path.c_str(), W_OK | X_OK) != 0) return fail(os_error("access", path, errno));
  return {};
}

status check_file_removable(const std::string& path) {
  TRY(check_path("access", path));
  return {};
}

status create_symbolic_link(const std::string& target, const std::string& link) {
  // The target is a link's content, which the system, as git, takes up to
  // its first NUL byte.
  TRY(check_path("symlink " + target, link));
  TRY(file_change_allowed(file_change::symbolic_link, link));
  // The target is stored as given: it may be relative or name nothing.
  if (::symlink(target.c_str(), link.c_str()) == 0) return {};
  const int e = errno;
  error err = os_error("symlink " + target, link, e);
  // A file system without links refuses them with EPERM.
  if (e == EPERM) return fail(error(err.message(), errors::privilege_not_held));
  return fail(err);
}

result<std::string> read_symbolic_link(const std::string& link) {
  TRY(check_path("readlink", link));
  // readlink adds no NUL and silently cuts a longer content to fit, so a count equal to the size
  // may mean it was cut; the buffer doubles until there is room to spare. A 300-byte target takes
  // 256, then 512.
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(os_error("readlink", link, errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path[0] == '/'; }

// Works on the string alone: empty and "." elements go, and ".." removes the element before it.
// "a/./b/../c/" gives "a/c", "../x" stays, "/../x" gives "/x".
std::string clean_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A kept ".." is never cancelled, so "../.." stays; at the root, ".." is dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // Only a relative path can end empty: "a/.." gives ".".
  if (out.empty()) return ".";
  return out;
}

// The result is cleaned, and a name starting with a slash does not replace base: "/a" and "/b"
// give "/a/b".
std::string join_path(std::string_view base, std::string_view name) {
  if (base.empty()) return clean_path(name);
  if (name.empty()) return clean_path(base);
  std::string joined(base);
  joined.push_back('/');
  joined.append(name);
  return clean_path(joined);
}

namespace {

// The elements of a cleaned path.
std::vector<std::string_view> path_elements(std::string_view path) {
  // Empty elements are skipped, so "/a/b" gives "a" and "b".
  std::vector<std::string_view> elements;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    if (end > i) elements.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return elements;
}

}  // namespace

// Both paths must be absolute once cleaned, or there is no answer. It goes up once for each
// element of base past the common start, then down the rest of target: "/a/b/c" and "/a/d" share
// "a", giving "../../d". Elements are compared as bytes, without reading links.
std::optional<std::string> relative_path(std::string_view base, std::string_view target) {
  const std::string from = clean_path(base);
  const std::string to = clean_path(target);
  if (!is_absolute_path(from) || !is_absolute_path(to)) return std::nullopt;
  const std::vector<std::string_view> from_elements = path_elements(from);
  const std::vector<std::string_view> to_elements = path_elements(to);
  std::size_t common = 0;
  while (common < from_elements.size() && common < to_elements.size() &&
         from_elements[common] == to_elements[common]) {
    ++common;
  }
  std::vector<std::string_view> steps(from_elements.size() - common, "..");
  steps.insert(steps.end(), to_elements.begin() + static_cast<std::ptrdiff_t>(common), to_elements.end());
  // Equal paths give ".".
  if (steps.empty()) return ".";
  std::string out;
  for (const std::string_view step : steps) out.append(out.empty() ? "" : "/").append(step);
  return out;
}

// An absolute path is only cleaned; a relative one is joined to the working directory.
result<std::string> absolute_path(std::string_view path) {
  if (is_absolute_path(path)) return clean_path(path);
  std::vector<char> buf(PATH_MAX);
  // The buffer starts at PATH_MAX and doubles for as long as getcwd reports ERANGE.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return fail(os_error("getwd", "", errno));
    buf.resize(buf.size() * 2);
  }
  return join_path(buf.data(), path);
}

}  // namespace pull::platform
