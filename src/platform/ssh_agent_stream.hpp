// The stream to the user's SSH agent. On POSIX it is the Unix socket named
// by SSH_AUTH_SOCK. On Windows it is Pageant (each framed request written is
// one exchange through shared memory, whose reply the reads then give), else
// the named pipe "\\.\pipe\openssh-ssh-agent".
#pragma once

#include <memory>

#include "base/error.hpp"
#include "base/stream.hpp"

namespace pull::platform {

class agent_stream : public byte_reader, public byte_writer {
 public:
  ~agent_stream() override = default;
};

// The agent's stream, or the reason none was found.
result<std::unique_ptr<agent_stream>> open_agent_stream();

}  // namespace pull::platform
