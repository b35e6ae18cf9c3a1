// The client of an SSH agent (the agent protocol as OpenSSH publishes it):
// the list of the agent's keys and signatures made with them. Each message
// is a 4-byte big-endian length and a body whose first byte is its number.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/ssh_agent_stream.hpp"
#include "platform/wait_limits.hpp"
#include "remote/ssh/public_key.hpp"

namespace pull::ssh {

// One key of the agent's list, in the agent's order.
struct agent_key {
  std::string blob;       // the public key's wire form, as the agent gave it
  std::string comment;
  std::string algorithm;  // the first string inside the blob
};

// The flags of a sign request that ask an RSA key for a SHA-2 signature
// (RFC 8332): "rsa-sha2-256" and "rsa-sha2-512".
inline constexpr std::uint32_t agent_rsa_sha2_256 = 2;
inline constexpr std::uint32_t agent_rsa_sha2_512 = 4;

// A decoded agent reply.
struct agent_reply {
  std::uint8_t number = 0;
  std::string fields;           // of an identities answer: the count and the keys
  std::string signature_blob;   // of a sign response
};

class agent_connection {
 public:
  explicit agent_connection(std::unique_ptr<platform::agent_stream> stream) : stream_(std::move(stream)) {}

  // One request and its decoded reply; every failure reads
  // "agent: client error: %v".
  result<agent_reply> call(std::string_view request);
  // The agent's keys ("agent_signers"), each decoded as a public key (a key
  // that does not decode fails the list with the decoder's text); an empty
  // list is no failure.
  result<std::vector<agent_key>> keys();
  // A signature of the data by the key; the flags ask an RSA key for its
  // algorithm (0: its default, "ssh-rsa").
  result<signature> sign(std::string_view key_blob, std::string_view data, std::uint32_t flags = 0);

 private:
  result<agent_reply> exchange(std::string_view request);

  std::mutex lock_;
  std::unique_ptr<platform::agent_stream> stream_;
};

// The user's agent, or "SSH agent requested, but could not detect Pageant or
// Windows native SSH agent". Each reply must come within the limit, else the
// request fails with "agent: client error: <where>: no reply from the agent
// within <limit>".
result<std::unique_ptr<agent_connection>> open_ssh_agent(
    std::chrono::milliseconds reply_limit = platform::wait_limits{}.agent_reply);

}  // namespace pull::ssh
