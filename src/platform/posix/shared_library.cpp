#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace pull::platform {

namespace {

std::string loader_reason() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown reason";
}

}  // namespace

result<shared_library> shared_library::open(const std::string& name) {
  // Every symbol is bound now, so that a library missing one fails here
  // rather than at its first call; nothing of it is offered to libraries
  // loaded later.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail("cannot load " + name + ": " + loader_reason());
  return shared_library(handle, name);
}

result<void*> shared_library::find_symbol(const std::string& symbol) const {
  dlerror();  // clears an earlier failure's text
  void* address = dlsym(handle_, symbol.c_str());
  if (address == nullptr) {
    const char* text = dlerror();
    return fail("cannot find " + symbol + " in " + name_ + ": " + (text != nullptr ? text : "its address is null"));
  }
  return address;
}

}  // namespace pull::platform
