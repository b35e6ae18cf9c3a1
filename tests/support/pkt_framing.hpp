// pkt-lines framed by the tests, independently of the code under test.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pull::testing {

// One pkt-line with the payload: four hexadecimal digits of its length, the
// four included, and the payload.
inline std::string pkt(std::string_view payload) {
  char length[5];
  std::snprintf(length, sizeof length, "%04zx", payload.size() + 4);
  return std::string(length) + std::string(payload);
}

inline const std::string flush_pkt = "0000";

}  // namespace pull::testing
