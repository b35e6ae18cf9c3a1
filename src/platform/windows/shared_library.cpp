/*
 * Loads a shared library by name from the system's default search directories and looks up symbols
 * in it, turning each failure into an os_error that names the library or symbol.
 */
#include "platform/shared_library.hpp"

#include <windows.h>

#include "platform/windows/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace pull::platform {

result<shared_library> shared_library::open(const std::string& name) {
  HMODULE module = LoadLibraryExW(to_wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) return fail(os_error("cannot load", name, GetLastError()));
  return shared_library(module, name);
}

result<void*> shared_library::find_symbol(const std::string& symbol) const {
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), symbol.c_str());
  // The error names both the symbol and the library it was sought in.
  if (address == nullptr) return fail(os_error("cannot find", symbol + " in " + name_, GetLastError()));
  return reinterpret_cast<void*>(address);
}

}  // namespace pull::platform
