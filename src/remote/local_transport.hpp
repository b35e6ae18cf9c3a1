// The local transport: the program "git-upload-pack" on this machine, run
// with the repository's path as its one argument.
#pragma once

#include "remote/transport_registry.hpp"

namespace pull {

class local_transport final : public transport {
 public:
  result<std::unique_ptr<upload_pack_session>> make_session(const endpoint& remote) override;
};

// Finds "git-upload-pack" by name, else in the directory "git --exec-path"
// prints.
result<std::string> find_upload_pack_program();

}  // namespace pull
