#include "platform/file_system.hpp"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <expected>
#include <vector>

#include "platform/file_faults.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/scoped_handle.hpp"
#include "platform/windows/symbolic_link_call.hpp"
#include "platform/windows/wide.hpp"

namespace pull::platform {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The largest transfer one ReadFile or WriteFile call takes.
constexpr std::size_t max_transfer = 0xFFFFFFFF;

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

DWORD transfer_size(std::size_t size) { return static_cast<DWORD>(std::min(size, max_transfer)); }

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A path holding a NUL byte names no file (the system would take it as cut
// short there): it fails as the system fails a name it can't take, the
// failure naming `path`. `other` is a second path of the same call.
status check_path(std::string_view op, std::string_view path, std::string_view other = {}) {
  if (path.find('\0') != std::string_view::npos || other.find('\0') != std::string_view::npos) {
    return fail(os_error(op, path, ERROR_INVALID_NAME));
  }
  return {};
}

// Length of the volume name at the start of a path: "C:" or "\\server\share"
// (either separator), 0 when there is none.
std::size_t volume_name_length(std::string_view path) {
  if (path.size() < 2) return 0;
  const char c = path[0];
  if (path[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 2;
  if (path.size() < 5 || !is_separator(path[0]) || !is_separator(path[1]) || is_separator(path[2]) ||
      path[2] == '.') {
    return 0;
  }
  for (std::size_t n = 3; n + 1 < path.size(); ++n) {
    if (!is_separator(path[n])) continue;
    ++n;  // the share name starts here
    if (is_separator(path[n]) || path[n] == '.') return 0;
    while (n < path.size() && !is_separator(path[n])) ++n;
    return n;
  }
  return 0;
}

bool is_unc(std::string_view path) { return volume_name_length(path) > 2; }

// `name` below the directory `path`, without cleaning.
std::string child_path(const std::string& path, std::string_view name) {
  std::string out = path;
  if (!out.empty() && !is_separator(out.back())) out.push_back('\\');
  out.append(name);
  return out;
}

bool is_link_tag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

// The kind from the attributes; the reparse tag counts when the status is of
// the link itself (0 otherwise).
file_kind kind_of(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link_tag(reparse_tag)) return file_kind::symbolic_link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return file_kind::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return file_kind::character_device;
  return file_kind::regular;
}

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
std::int64_t unix_nanoseconds(FILETIME t) {
  constexpr std::int64_t intervals_1601_to_1970 = 116444736000000000;
  const std::int64_t intervals = static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                                           t.dwLowDateTime);
  return (intervals - intervals_1601_to_1970) * 100;
}

file_status make_status(DWORD attributes, DWORD reparse_tag, DWORD size_high, DWORD size_low, FILETIME written,
                        FILETIME created) {
  file_status st;
  st.kind = kind_of(attributes, reparse_tag);
  st.size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  // The only permission the system records is the read-only attribute.
  if (st.kind == file_kind::directory) {
    st.permissions = 0777;
  } else {
    st.permissions = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  }
  st.modification_time = unix_nanoseconds(written);
  // Git for Windows records the creation time as a file's ctime.
  st.change_time = unix_nanoseconds(created);
  return st;
}

result<file_status> handle_status(HANDLE h, std::string_view path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return fail(os_error("stat", path, GetLastError()));
  return make_status(info.dwFileAttributes, 0, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime,
                     info.ftCreationTime);
}

// Removes one file or empty directory whose attributes are known. A
// read-only file loses the attribute first, since removing a file needs no
// permission to write it.
status remove_entry(const std::string& path, const std::wstring& wide_path, DWORD attributes) {
  TRY(file_change_allowed(file_change::remove, path));
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // Also removes a link to a directory, never what it points to.
    if (!RemoveDirectoryW(wide_path.c_str())) return fail(os_error("remove", path, GetLastError()));
    return {};
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) &&
      !SetFileAttributesW(wide_path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return fail(os_error("remove", path, GetLastError()));
  }
  if (!DeleteFileW(wide_path.c_str())) return fail(os_error("remove", path, GetLastError()));
  return {};
}

// The reparse data of a symbolic link or a mount point: the tag, the data
// length and a reserved word, then the offsets and lengths in bytes of the
// substitute name and the print name within the path buffer. A symbolic link
// has a flags word before its path buffer.
constexpr std::size_t substitute_name_field = 8;
constexpr std::size_t print_name_field = 12;
constexpr std::size_t mount_point_path_buffer = 16;
constexpr std::size_t symbolic_link_flags_field = 16;
constexpr std::size_t symbolic_link_path_buffer = 20;
constexpr std::uint32_t symbolic_link_flag_relative = 1;

template <typename T>
T read_field(std::string_view data, std::size_t offset) {
  T value;
  std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

// The name whose offset and length are at `field`, or nothing when they
// point outside the data.
std::wstring reparse_name(std::string_view data, std::size_t path_buffer, std::size_t field) {
  const std::size_t offset = read_field<std::uint16_t>(data, field);
  const std::size_t length = read_field<std::uint16_t>(data, field + 2);
  if (path_buffer + offset + length > data.size()) return {};
  std::wstring name(length / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), data.data() + path_buffer + offset, name.size() * sizeof(wchar_t));
  return name;
}

// The target stored in reparse data, or the system's error code for data
// that is not a link.
std::expected<std::wstring, DWORD> link_target(std::string_view data) {
  if (data.size() < mount_point_path_buffer) return std::unexpected(DWORD{ERROR_INVALID_REPARSE_DATA});
  const DWORD tag = read_field<std::uint32_t>(data, 0);
  std::size_t path_buffer = 0;
  bool relative = false;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    if (data.size() < symbolic_link_path_buffer) return std::unexpected(DWORD{ERROR_INVALID_REPARSE_DATA});
    path_buffer = symbolic_link_path_buffer;
    relative = read_field<std::uint32_t>(data, symbolic_link_flags_field) & symbolic_link_flag_relative;
  } else if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    path_buffer = mount_point_path_buffer;
  } else {
    return std::unexpected(DWORD{ERROR_REPARSE_TAG_MISMATCH});
  }
  std::wstring target = reparse_name(data, path_buffer, substitute_name_field);
  if (target.empty()) target = reparse_name(data, path_buffer, print_name_field);
  if (relative) return target;
  // An absolute target is stored in the NT form "\??\C:\dir" or
  // "\??\UNC\server\share\dir".
  if (target.starts_with(L"\\??\\")) {
    target.erase(0, 4);
    if (target.starts_with(L"UNC\\")) target.replace(0, 3, L"\\");
  }
  return target;
}

}  // namespace

file::~file() {
  if (is_open()) CloseHandle(native(handle_));
}

file::file(file&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    if (is_open()) CloseHandle(native(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

bool file::is_open() const { return handle_ != -1; }

result<std::size_t> file::read(std::span<char> buffer) {
  DWORD n = 0;
  if (!ReadFile(native(handle_), buffer.data(), transfer_size(buffer.size()), &n, nullptr)) {
    return fail(os_error("read", path_, GetLastError()));
  }
  return n;
}

// ReadFile at an offset also moves the position of a handle opened for
// synchronous use, so the position is put back afterwards. A file is used
// by one thread at a time, which keeps the two steps together.
result<std::size_t> file::read_at(std::span<char> buffer, std::uint64_t offset) {
  const HANDLE h = native(handle_);
  LARGE_INTEGER position;
  if (!SetFilePointerEx(h, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    return fail(os_error("seek", path_, GetLastError()));
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const BOOL ok = ReadFile(h, buffer.data(), transfer_size(buffer.size()), &n, &at);
  const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  if (!SetFilePointerEx(h, position, nullptr, FILE_BEGIN)) return fail(os_error("seek", path_, GetLastError()));
  // Reading at or past the end fails with ERROR_HANDLE_EOF and no bytes.
  if (!ok && code != ERROR_HANDLE_EOF) return fail(os_error("read", path_, code));
  return n;
}

status file::write(std::string_view bytes) {
  TRY(file_change_allowed(file_change::write, path_));
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!WriteFile(native(handle_), bytes.data(), transfer_size(bytes.size()), &n, nullptr)) {
      return fail(os_error("write", path_, GetLastError()));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

result<std::uint64_t> file::seek(std::int64_t offset, seek_origin origin) {
  const DWORD method = origin == seek_origin::start     ? FILE_BEGIN
                       : origin == seek_origin::current ? FILE_CURRENT
                                                        : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(native(handle_), distance, &position, method)) {
    return fail(os_error("seek", path_, GetLastError()));
  }
  return static_cast<std::uint64_t>(position.QuadPart);
}

// Setting the end of the file leaves the position where it is.
status file::truncate(std::uint64_t length) {
  TRY(file_change_allowed(file_change::truncate, path_));
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(native(handle_), FileEndOfFileInfo, &info, sizeof info)) {
    return fail(os_error("truncate", path_, GetLastError()));
  }
  return {};
}

result<file_status> file::stat() { return handle_status(native(handle_), path_); }

result<bool> file::try_lock() {
  OVERLAPPED from_start{};
  if (LockFileEx(native(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF, 0,
                 &from_start)) {
    return true;
  }
  const DWORD e = GetLastError();
  if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return false;
  return fail(os_error("lock", path_, e));
}

// A file removed while open keeps its name until its last handle is closed
// where the system does not remove it at once; it is no longer at its path.
result<bool> file::is_at_path() {
  const HANDLE h = native(handle_);
  FILE_STANDARD_INFO standard;
  if (GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) && standard.DeletePending) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION open_identity;
  if (!GetFileInformationByHandle(h, &open_identity)) return fail(os_error("stat", path_, GetLastError()));
  const scoped_handle at_path(CreateFileW(to_wide(path_).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!at_path.valid()) {
    error e = os_error("stat", path_, GetLastError());
    if (e.is(errors::not_exist)) return false;
    return fail(std::move(e));
  }
  BY_HANDLE_FILE_INFORMATION path_identity;
  if (!GetFileInformationByHandle(at_path.get(), &path_identity)) return fail(os_error("stat", path_, GetLastError()));
  return open_identity.dwVolumeSerialNumber == path_identity.dwVolumeSerialNumber &&
         open_identity.nFileIndexHigh == path_identity.nFileIndexHigh &&
         open_identity.nFileIndexLow == path_identity.nFileIndexLow;
}

status file::sync() {
  TRY(file_change_allowed(file_change::sync, path_));
  if (!FlushFileBuffers(native(handle_))) return fail(os_error("sync", path_, GetLastError()));
  return {};
}

status file::close() {
  if (!is_open()) return fail(error("close " + path_ + ": file already closed"));
  const HANDLE h = native(handle_);
  handle_ = -1;
  if (!CloseHandle(h)) return fail(os_error("close", path_, GetLastError()));
  return {};
}

result<file> open_file(const std::string& path, unsigned flags, std::uint32_t mode) {
  TRY(check_path("open", path));
  if (flags & (open_write | open_read_write | open_create | open_truncate)) {
    TRY(file_change_allowed(file_change::open, path));
  }
  DWORD access = GENERIC_READ;
  if (flags & open_read_write) {
    access = GENERIC_READ | GENERIC_WRITE;
  } else if (flags & open_write) {
    access = GENERIC_WRITE;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((flags & open_create) && (flags & open_exclusive)) {
    disposition = CREATE_NEW;
  } else if ((flags & open_create) && (flags & open_truncate)) {
    disposition = CREATE_ALWAYS;
  } else if (flags & open_create) {
    disposition = OPEN_ALWAYS;
  } else if (flags & open_truncate) {
    disposition = TRUNCATE_EXISTING;
  }
  const std::wstring wide_path = to_wide(path);
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  // The owner's write bit is the only part of the mode the system keeps.
  if ((flags & open_create) && (mode & 0200) == 0) {
    attributes = FILE_ATTRIBUTE_READONLY;
    if (disposition == CREATE_ALWAYS) {
      // CREATE_ALWAYS would make an existing file read-only too; an existing
      // file keeps its attributes, so it is truncated on its own first.
      const HANDLE h = CreateFileW(wide_path.c_str(), access, share_all, nullptr, TRUNCATE_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) return file(reinterpret_cast<std::intptr_t>(h), path);
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND) return fail(os_error("open", path, code));
    }
  }
  // Lets a directory be opened for reading, as for its status.
  if (disposition == OPEN_EXISTING && access == GENERIC_READ) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
  const HANDLE h = CreateFileW(wide_path.c_str(), access, share_all, nullptr, disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(os_error("open", path, GetLastError()));
  return file(reinterpret_cast<std::intptr_t>(h), path);
}

result<file_status> stat_path(const std::string& path) {
  TRY(check_path("stat", path));
  const scoped_handle h(
      CreateFileW(to_wide(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return fail(os_error("stat", path, GetLastError()));
  return handle_status(h.get(), path);
}

result<file_status> link_stat_path(const std::string& path) {
  TRY(check_path("lstat", path));
  const std::wstring wide_path = to_wide(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide_path.c_str(), GetFileExInfoStandard, &data)) {
    return fail(os_error("lstat", path, GetLastError()));
  }
  // The reparse tag is only in the directory entry. A path the search does
  // not find as an entry (one ending in a separator) leads through the link.
  DWORD tag = 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    WIN32_FIND_DATAW entry;
    const scoped_find search(FindFirstFileW(wide_path.c_str(), &entry));
    if (search.valid()) tag = entry.dwReserved0;
  }
  return make_status(data.dwFileAttributes, tag, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime,
                     data.ftCreationTime);
}

namespace {

// Why the search of a directory's entries, just failed, found none: nothing
// for a directory without entries (a drive's empty root has not even "."
// and ".."), ERROR_DIRECTORY below a file (whose search fails with varying
// codes), the search's own code otherwise.
std::optional<DWORD> failed_search_code(const std::string& path) {
  const DWORD code = GetLastError();
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return code;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
  return code;
}

}  // namespace

result<std::vector<directory_entry>> read_directory(const std::string& path) {
  TRY(check_path("open", path));
  const std::wstring pattern = to_wide(child_path(path, "*"));
  WIN32_FIND_DATAW entry;
  const scoped_find search(FindFirstFileW(pattern.c_str(), &entry));
  if (!search.valid()) {
    const std::optional<DWORD> code = failed_search_code(path);
    if (!code) return {};
    return fail(os_error("open", path, *code));
  }
  std::vector<directory_entry> entries;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back(directory_entry{to_utf8(name), kind_of(entry.dwFileAttributes, entry.dwReserved0)});
  } while (FindNextFileW(search.get(), &entry));
  const DWORD code = GetLastError();
  if (code != ERROR_NO_MORE_FILES) return fail(os_error("readdirent", path, code));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

directory::~directory() = default;

directory::directory(directory&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

directory& directory::operator=(directory&& other) noexcept {
  handle_ = other.handle_;
  path_ = std::move(other.path_);
  other.handle_ = -1;
  return *this;
}

// The directory is searched when listed; the search data gives each entry's
// status, so that no call per entry is needed.
result<directory> directory::open(std::string path) {
  TRY(check_path("open", path));
  directory d;
  d.path_ = std::move(path);
  return d;
}

std::string directory::path_of(std::string_view name) const { return child_path(path_, name); }

result<std::vector<directory_entry_status>> directory::list() {
  const std::wstring pattern = to_wide(child_path(path_, "*"));
  WIN32_FIND_DATAW entry;
  const scoped_find search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                            FIND_FIRST_EX_LARGE_FETCH));
  if (!search.valid()) {
    const std::optional<DWORD> code = failed_search_code(path_);
    if (!code) return {};
    return fail(os_error("open", path_, *code));
  }
  std::vector<directory_entry_status> entries;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD tag = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? entry.dwReserved0 : 0;
    entries.push_back(directory_entry_status{
        to_utf8(name),
        make_status(entry.dwFileAttributes, tag, entry.nFileSizeHigh, entry.nFileSizeLow, entry.ftLastWriteTime,
                    entry.ftCreationTime),
        std::nullopt});
  } while (FindNextFileW(search.get(), &entry));
  const DWORD code = GetLastError();
  if (code != ERROR_NO_MORE_FILES) return fail(os_error("readdirent", path_, code));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

result<file> directory::open_file(std::string_view name) const {
  return platform::open_file(path_of(name), open_read, 0);
}

status make_directory(const std::string& path) {
  TRY(check_path("mkdir", path));
  TRY(file_change_allowed(file_change::make_directory, path));
  if (!CreateDirectoryW(to_wide(path).c_str(), nullptr)) return fail(os_error("mkdir", path, GetLastError()));
  return {};
}

status make_directories(const std::string& path) {
  TRY(check_path("mkdir", path));
  const std::wstring wide_path = to_wide(path);
  const DWORD attributes = GetFileAttributesW(wide_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(os_error("mkdir", path, ERROR_DIRECTORY));
  }
  // Make the parent first, then this directory. The root of a volume, or
  // the volume's current directory, is never made.
  const std::size_t volume = volume_name_length(path);
  std::size_t end = path.size();
  while (end > volume && is_separator(path[end - 1])) --end;
  while (end > volume && !is_separator(path[end - 1])) --end;
  while (end > volume && is_separator(path[end - 1])) --end;
  if (end > volume) TRY(make_directories(path.substr(0, end)));
  TRY(file_change_allowed(file_change::make_directory, path));
  if (!CreateDirectoryW(wide_path.c_str(), nullptr)) {
    const DWORD code = GetLastError();
    // Another process may have made it meanwhile.
    const DWORD now = GetFileAttributesW(wide_path.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return fail(os_error("mkdir", path, code));
  }
  return {};
}

status remove_path(const std::string& path) {
  TRY(check_path("remove", path));
  const std::wstring wide_path = to_wide(path);
  const DWORD attributes = GetFileAttributesW(wide_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(os_error("remove", path, GetLastError()));
  return remove_entry(path, wide_path, attributes);
}

status remove_tree(const std::string& path) {
  TRY(check_path("remove", path));
  const std::wstring wide_path = to_wide(path);
  const DWORD attributes = GetFileAttributesW(wide_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error e = os_error("remove", path, GetLastError());
    if (e.is(errors::not_exist)) return {};
    return fail(std::move(e));
  }
  // A link to a directory goes on its own, without what it points to.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    TRY_ASSIGN(auto entries, read_directory(path));
    for (const auto& e : entries) TRY(remove_tree(child_path(path, e.name)));
  }
  return remove_entry(path, wide_path, attributes);
}

namespace {

// The class of SetFileInformationByHandle that takes FILE_RENAME_FLAG_*,
// which the headers name only for later targets than the build's.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The system's own form of a full path, which a rename by handle takes:
// "\??\C:\dir\name", "\??\UNC\server\share\name".
std::wstring nt_path(const std::wstring& full_path) {
  if (full_path.starts_with(L"\\\\?\\") || full_path.starts_with(L"\\\\.\\")) return L"\\??\\" + full_path.substr(4);
  if (full_path.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full_path.substr(2);
  return L"\\??\\" + full_path;
}

// Renames the file open for deletion to the full path by the POSIX rule,
// which also replaces a target held open with delete sharing (the handles
// keep the replaced file): the system's error code, ERROR_SUCCESS when done.
DWORD rename_by_handle(HANDLE source, const std::wstring& target) {
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, target.c_str(), name_bytes + sizeof(wchar_t));
  if (SetFileInformationByHandle(source, file_rename_info_ex, info, static_cast<DWORD>(buffer.size()))) {
    return ERROR_SUCCESS;
  }
  return GetLastError();
}

// How a system that lacks the rename by the POSIX rule (before Windows 10
// 1809; Wine 8 gives ERROR_INVALID_PARAMETER), or a file system without it,
// refuses it.
bool lacks_posix_rename(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

// A link is renamed itself, not what it points to.
status rename_path(const std::string& from, const std::string& to) {
  TRY(check_path("rename " + from, to, from));
  TRY(file_change_allowed(file_change::rename, to));
  const std::wstring wide_from = to_wide(from);
  const std::wstring wide_to = to_wide(to);
  TRY_ASSIGN(const std::string full_to, absolute_path(to));
  DWORD code = ERROR_SUCCESS;
  {
    const scoped_handle source(CreateFileW(wide_from.c_str(), DELETE | SYNCHRONIZE, share_all, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!source.valid()) return fail(os_error("rename " + from, to, GetLastError()));
    code = rename_by_handle(source.get(), nt_path(to_wide(full_to)));
  }
  if (code == ERROR_SUCCESS) return {};
  if (!lacks_posix_rename(code)) return fail(os_error("rename " + from, to, code));
  // This rename can't replace a target that is open.
  if (!MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail(os_error("rename " + from, to, GetLastError()));
  }
  return {};
}

symbolic_link_call create_symbolic_link_call = CreateSymbolicLinkW;

status sync_directory(const std::string& path) {
  TRY(check_path("sync", path));
  return file_change_allowed(file_change::sync, path);
}

// Backup semantics open a directory; the access asked for is what making
// and removing its entries takes.
status check_directory_writable(const std::string& path) {
  TRY(check_path("access", path));
  const scoped_handle h(CreateFileW(to_wide(path).c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD,
                                    share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return fail(os_error("access", path, GetLastError()));
  return {};
}

// Opening for deletion, sharing everything, fails with a sharing violation
// exactly where another handle shares no deletion. Other refusals (a
// read-only file, which the removal makes writable first, a deletion under
// way) are left to the change itself.
status check_file_removable(const std::string& path) {
  TRY(check_path("access", path));
  const scoped_handle h(CreateFileW(to_wide(path).c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid() && GetLastError() == ERROR_SHARING_VIOLATION) {
    return fail(os_error("remove", path, ERROR_SHARING_VIOLATION));
  }
  return {};
}

status create_symbolic_link(const std::string& target, const std::string& link) {
  // The target is a link's content, taken up to its first NUL byte.
  TRY(check_path("symlink " + target, link));
  TRY(file_change_allowed(file_change::symbolic_link, link));
  // The system wants to know whether the link is to a directory. A relative
  // target is found from the link's directory, a rooted one on its volume.
  std::string resolved = target;
  if (volume_name_length(target) == 0) {
    const std::size_t volume = volume_name_length(link);
    if (!target.empty() && is_separator(target[0])) {
      resolved = link.substr(0, volume) + target;
    } else {
      std::size_t end = link.size();
      while (end > volume && !is_separator(link[end - 1])) --end;
      const std::string directory = end > volume ? link.substr(0, end) : link.substr(0, volume) + ".\\";
      resolved = directory + target;
    }
  }
  const DWORD attributes = GetFileAttributesW(to_wide(resolved).c_str());
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  // ERROR_PRIVILEGE_NOT_HELD when neither the privilege nor developer mode
  // allows links.
  if (!create_symbolic_link_call(to_wide(link).c_str(), to_wide(target).c_str(), flags)) {
    return fail(os_error("symlink " + target, link, GetLastError()));
  }
  return {};
}

result<std::string> read_symbolic_link(const std::string& link) {
  TRY(check_path("readlink", link));
  std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD n = 0;
  BOOL ok = FALSE;
  DWORD code = ERROR_SUCCESS;
  {
    const scoped_handle h(CreateFileW(to_wide(link).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return fail(os_error("readlink", link, GetLastError()));
    ok = DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                         &n, nullptr);
    if (!ok) code = GetLastError();
  }
  if (!ok) return fail(os_error("readlink", link, code));
  auto target = link_target(std::string_view(data.data(), n));
  if (!target) return fail(os_error("readlink", link, target.error()));
  return to_utf8(*target);
}

bool is_absolute_path(std::string_view path) {
  const std::size_t volume = volume_name_length(path);
  if (volume == 0) return false;
  if (volume > 2) return true;  // "\\server\share" stands for its root
  return path.size() > 2 && is_separator(path[2]);
}

std::string clean_path(std::string_view path) {
  const std::size_t volume = volume_name_length(path);
  std::string out(path.substr(0, volume));
  std::replace(out.begin(), out.end(), '/', '\\');
  const std::string_view rest = path.substr(volume);
  if (rest.empty()) {
    // "\\server\share" names its root; "C:" and "" a current directory.
    if (volume > 2) return out;
    return out + ".";
  }
  const bool rooted = is_separator(rest[0]);
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !is_separator(rest[j])) ++j;
    const std::string_view elem = rest.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  // Cleaning must not bring to the front an element that changes what the
  // path means: "x:" would read as a drive ("a\..\c:" stays ".\c:"), "??" as
  // the NT prefix ("\a\..\??\c:" stays "\.\??\c:").
  const bool moved_to_front = volume == 0 && !parts.empty() && parts[0].data() != rest.data() + (rooted ? 1 : 0);
  if (rooted) {
    out.push_back('\\');
    if (moved_to_front && parts[0] == "??") out.append(".\\");
  } else if (moved_to_front && parts[0].find(':') != std::string_view::npos) {
    out.append(".\\");
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('\\');
    out.append(parts[k]);
  }
  if (!rooted && parts.empty()) out.push_back('.');
  return out;
}

std::string join_path(std::string_view base, std::string_view name) {
  if (base.empty()) return clean_path(name);
  if (name.empty()) return clean_path(base);
  // A bare drive "C:" keeps the path relative to that drive's current directory.
  if (base.size() == 2 && base[1] == ':') return clean_path(std::string(base) + std::string(name));
  std::string joined(base);
  joined.push_back('\\');
  joined.append(name);
  std::string cleaned = clean_path(joined);
  // Two paths that are not UNC never join into one ("\" and "server\share").
  const std::string head = clean_path(base);
  if (!is_unc(cleaned) || is_unc(head)) return cleaned;
  const std::string tail = clean_path(name);
  return head.back() == '\\' ? head + tail : head + "\\" + tail;
}

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// The elements of a cleaned path after its volume name.
std::vector<std::string_view> path_elements(std::string_view path) {
  std::vector<std::string_view> elements;
  for (std::size_t i = volume_name_length(path); i < path.size();) {
    std::size_t end = i;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > i) elements.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return elements;
}

}  // namespace

std::optional<std::string> relative_path(std::string_view base, std::string_view target) {
  const std::string from = clean_path(base);
  const std::string to = clean_path(target);
  if (!is_absolute_path(from) || !is_absolute_path(to)) return std::nullopt;
  // Names on one volume compare as the file system does, letter case aside.
  if (!equal_ignoring_ascii_case(from.substr(0, volume_name_length(from)), to.substr(0, volume_name_length(to)))) {
    return std::nullopt;
  }
  const std::vector<std::string_view> from_elements = path_elements(from);
  const std::vector<std::string_view> to_elements = path_elements(to);
  std::size_t common = 0;
  while (common < from_elements.size() && common < to_elements.size() &&
         equal_ignoring_ascii_case(from_elements[common], to_elements[common])) {
    ++common;
  }
  std::vector<std::string_view> steps(from_elements.size() - common, "..");
  steps.insert(steps.end(), to_elements.begin() + static_cast<std::ptrdiff_t>(common), to_elements.end());
  if (steps.empty()) return ".";
  std::string out;
  for (const std::string_view step : steps) out.append(out.empty() ? "" : "\\").append(step);
  return out;
}

result<std::string> absolute_path(std::string_view path) {
  const std::wstring wide_path = to_wide(path.empty() ? std::string_view(".") : path);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetFullPathNameW(wide_path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return fail(os_error("abs", path, GetLastError()));
    // A buffer too small gives the size needed, the terminating null included.
    if (n < buffer.size()) return clean_path(to_utf8(std::wstring_view(buffer.data(), n)));
    buffer.resize(n);
  }
}

}  // namespace pull::platform
