// Starting a thread as an operation that returns a result: a thread the
// system cannot start (std::thread throws std::system_error for it) is a
// failure value, "start the <what>: <reason>", never an exception.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.hpp"

namespace pull {

template <typename Function>
result<std::thread> start_thread(std::string_view what, Function&& function) {
  try {
    return std::thread(std::forward<Function>(function));
  } catch (const std::system_error& e) {
    return fail("start the " + std::string(what) + ": " + e.what());
  }
}

}  // namespace pull
