// The description of the commit that HEAD names, as the command prints it
// after a pull.
#pragma once

#include <string>

#include "base/error.hpp"
#include "repository/repository.hpp"

namespace pull {

// Resolves HEAD afresh, reads its commit and describes it.
result<std::string> describe_head_commit(repository& repo);

}  // namespace pull
