/*
 * Resolves HEAD through the references, reads that commit from the repository's objects and
 * returns describe_commit's text for it.
 */
#include "cmd/pull/head_commit.hpp"

#include "repository/commit.hpp"

namespace pull {

result<std::string> describe_head_commit(repository& repo) {
  TRY_ASSIGN(const reference head, repo.references().resolve_reference("HEAD"));
  TRY_ASSIGN(const commit c, read_commit(repo.objects(), head.hash));
  return describe_commit(c);
}

}  // namespace pull
