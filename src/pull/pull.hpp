// Bringing a working tree up to date from a remote, by fast-forward only.
#pragma once

#include "base/error.hpp"
#include "pull/pull_options.hpp"
#include "repository/repository.hpp"

namespace pull {

// Fetches into `repo` and fast-forwards its HEAD and the working tree `tree`.
status pull(repository& repo, const working_tree& tree, const pull_options& options);

}  // namespace pull
