// The fetch: from the remote's record to the references written locally.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "remote/reference_updates.hpp"
#include "remote/remote_reference_set.hpp"
#include "repository/repository.hpp"
#include "repository/repository_config.hpp"

namespace pull {

struct fetch_options {
  // Empty: the remote record's own name.
  std::string remote_name;
  // Empty: the remote's "fetch" values.
  std::vector<std::string> refspecs;
  int depth = 0;
  tag_mode tags = tag_mode::unset;
  bool force = false;
  bool insecure_skip_tls = false;
  std::string ca_bundle;
};

struct fetch_outcome {
  remote_reference_set remote;
  // False when nothing was written and the shallow list did not change: the
  // fetch was "already up-to-date".
  bool updated = false;
};

// Connects to the remote's first URL, asks for what is missing, stores the
// pack and writes the selected references and followed tags.
result<fetch_outcome> fetch(repository& repo, const remote_config& remote, const fetch_options& options);

}  // namespace pull
