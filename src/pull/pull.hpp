// Bringing a working tree up to date from a remote, by fast-forward only.
#pragma once

#include "base/error.hpp"
#include "pull/pull_options.hpp"
#include "repository/repository.hpp"

namespace pull {

status pull(const working_tree& tree, const pull_options& options);

}  // namespace pull
