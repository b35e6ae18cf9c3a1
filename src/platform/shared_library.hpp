// A shared library loaded while the program runs, and the symbols in it.
#pragma once

#include <string>

#include "base/error.hpp"

namespace pull::platform {

class shared_library {
 public:
  // Loads the library by its file name, looked for where the system looks
  // for the libraries a program is linked with (on Windows: the program's
  // directory and the system's, never the current directory). A loaded
  // library stays loaded until the process ends, so what is found in it
  // stays valid. Fails with "cannot load <name>: <the loader's reason>".
  static result<shared_library> open(const std::string& name);

  // The address of the named function or variable. Fails with
  // "cannot find <symbol> in <library>: <the loader's reason>".
  result<void*> find_symbol(const std::string& symbol) const;

  const std::string& name() const { return name_; }

 private:
  shared_library(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  void* handle_;
  std::string name_;
};

}  // namespace pull::platform
