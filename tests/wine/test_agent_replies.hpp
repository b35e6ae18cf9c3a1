// The replies of the Windows test agents: one fixed Ed25519 key (not a
// real one) named by a comment, and a fixed signature.
#pragma once

#include <cstdint>
#include <string>

namespace pull::testing {

inline std::string u32_text(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string string_field(const std::string& s) { return u32_text(static_cast<std::uint32_t>(s.size())) + s; }

// The framed reply to a framed request body.
inline std::string agent_reply(const std::string& body, const std::string& comment) {
  std::string reply;
  if (!body.empty() && body[0] == 11) {
    const std::string blob = string_field("ssh-ed25519") + string_field(std::string(32, 'k'));
    reply = "\x0c" + u32_text(1) + string_field(blob) + string_field(comment);
  } else if (!body.empty() && body[0] == 13) {
    reply = "\x0e" + string_field(string_field("ssh-ed25519") + string_field(std::string(64, 's')));
  } else {
    reply = "\x05";
  }
  return u32_text(static_cast<std::uint32_t>(reply.size())) + reply;
}

}  // namespace pull::testing
