// Windows handles closed when they go out of scope.
#pragma once

#include <windows.h>

namespace pull::platform {

// A handle that CloseHandle ends; INVALID_HANDLE_VALUE and null hold nothing.
class scoped_handle {
 public:
  explicit scoped_handle(HANDLE h) : handle_(h) {}
  ~scoped_handle() {
    if (valid()) CloseHandle(handle_);
  }
  scoped_handle(const scoped_handle&) = delete;
  scoped_handle& operator=(const scoped_handle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A directory search that FindClose ends.
class scoped_find {
 public:
  explicit scoped_find(HANDLE h) : handle_(h) {}
  ~scoped_find() {
    if (valid()) FindClose(handle_);
  }
  scoped_find(const scoped_find&) = delete;
  scoped_find& operator=(const scoped_find&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace pull::platform
