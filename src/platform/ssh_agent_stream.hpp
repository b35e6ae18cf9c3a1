// The stream to the user's SSH agent. On POSIX it is the Unix socket named
// by SSH_AUTH_SOCK. On Windows it is Pageant (each framed request written is
// one exchange through shared memory, whose reply the reads then give), else
// the named pipe "\\.\pipe\openssh-ssh-agent".
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/stream.hpp"
#include "platform/wait_limits.hpp"

namespace pull::platform {

class agent_stream : public byte_reader, public byte_writer {
 public:
  ~agent_stream() override = default;
};

// The agent's stream, or the reason none was found. A reply must have come
// whole within `reply_limit` of the request written last (zero: no limit);
// a read past that fails with agent_silence's text.
result<std::unique_ptr<agent_stream>> open_agent_stream(std::chrono::milliseconds reply_limit);

// "<name>: no reply from the agent within <limit>".
inline error agent_silence(std::string_view name, std::chrono::milliseconds limit) {
  return error(std::string(name) + ": no reply from the agent within " + limit_text(limit));
}

}  // namespace pull::platform
