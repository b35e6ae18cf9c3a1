// The checkout of a symbolic link on Windows when the system refuses links
// for lack of privilege (error 1314, ERROR_PRIVILEGE_NOT_HELD), the refusal
// injected into the platform layer's Windows side: under Wine the system
// call creates nothing and reports success, so the real refusal can't be had.
//   symbolic_link_fallback_test <working copy> <commit>
// Checks that the platform layer gives the refusal its identity, then makes
// the merge reset to the commit, whose objects the working copy holds, and
// exits 0 when both went as they should. The caller (the end-to-end tests)
// checks what the reset left: a regular file holding the target text,
// recorded with mode 100644.
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/hex.hpp"
#include "platform/file_system.hpp"
#include "platform/windows/symbolic_link_call.hpp"
#include "pull/merge_reset.hpp"
#include "pull/reset_plan.hpp"
#include "repository/repository.hpp"

namespace {

BOOLEAN APIENTRY refuse_for_lack_of_privilege(LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_PRIVILEGE_NOT_HELD);
  return FALSE;
}

int failed(const std::string& what) {
  std::fprintf(stderr, "symbolic_link_fallback_test: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pull;
  if (argc != 3) return failed("usage: symbolic_link_fallback_test <working copy> <commit>");
  const std::string wc = argv[1];
  platform::create_symbolic_link_call = refuse_for_lack_of_privilege;

  const status linked = platform::create_symbolic_link("target", wc + "\\probe-link");
  if (linked) return failed("the injected refusal was not seen");
  if (!linked.error().is(errors::privilege_not_held)) {
    return failed("refusal without its identity: " + linked.error().message());
  }

  auto opened = open_repository(wc, {});
  if (!opened) return failed("open: " + opened.error().message());
  auto tree = opened->working_tree();
  if (!tree) return failed("no working tree");
  std::optional<object_hash> old_commit;
  if (auto head = opened->references().resolve_reference("HEAD")) old_commit = head->hash;
  auto plan = plan_reset(*opened, *tree, old_commit, hash_from_hex(argv[2]));
  if (!plan) return failed("plan: " + plan.error().message());
  const status reset = merge_reset(*opened, *tree, *plan);
  if (!reset) return failed("merge reset: " + reset.error().message());
  return 0;
}
