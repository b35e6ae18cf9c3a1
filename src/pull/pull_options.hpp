// The settings of one pull.
#pragma once

#include <string>

namespace pull {

struct pull_options {
  // The remote looked up in the repository's configuration.
  std::string remote_name;
  // The remote reference that is pulled; empty means "HEAD".
  std::string reference_name;
  bool single_branch = false;
  // 0 asks for the whole missing history.
  int depth = 0;
  // Levels of submodules updated after the reset; 0 updates none.
  int recurse_submodules = 0;
  // Lets a fetched branch move other than by fast-forward.
  bool force = false;
  bool insecure_skip_tls = false;
  // Extra trusted certificates in PEM form; empty means the system's only.
  std::string ca_bundle;
};

}  // namespace pull
