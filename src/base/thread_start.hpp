// Starting a thread as an operation that returns a result: a thread the
// system cannot start (the constructor throws std::system_error for it) is a
// failure value, "start the <what>: <reason>", never an exception. The
// thread comes back as a std::jthread, which joins when it is destroyed.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.hpp"

namespace pull {

template <typename Function>
result<std::jthread> start_thread(std::string_view what, Function&& function) {
  try {
    return std::jthread(std::forward<Function>(function));
  } catch (const std::system_error& e) {
    return fail("start the " + std::string(what) + ": " + e.what());
  }
}

}  // namespace pull
