/*
 * Turns a remote's advertisement into what a fetch needs: the reference set with HEAD as a
 * symbolic reference, the capabilities to ask for, and the check that hash refspecs can be served.
 * Each function reads only the advertisement and the refspecs, so they can be called in any order.
 */
#include "remote/negotiation.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "remote/transport_errors.hpp"
#include "repository/reference_name.hpp"
#include "repository/refspec.hpp"

namespace pull {

result<remote_reference_set> remote_references(const advertised_references& advertised) {
  // A name that breaks git's rules is left out, as git's own fetch leaves it
  // out: it is never selected, resolved or written.
  const reference_table references = advertised.references.filtered(is_well_formed_reference_name);
  remote_reference_set set(references);
  const auto symrefs = advertised.capabilities.get("symref");
  // When any symref value is present, those values alone decide the symbolic references and the
  // HEAD hash fallback below is not tried.
  if (!symrefs.empty()) {
    for (const auto& value : symrefs) {
      const auto colon = value.find(':');
      // Exactly one colon is required: "HEAD:refs/heads/main" gives name HEAD and target
      // refs/heads/main, while "a:b:c" or "HEAD" fails the whole call.
      if (colon == std::string::npos || value.find(':', colon + 1) != std::string::npos) {
        const error bad(format("bad number of `:` in symref value (%q)", {value}));
        return fail(unexpected_client_error(bad));
      }
      std::string name = value.substr(0, colon);
      // A malformed name is skipped rather than failing, like the filtered names above.
      if (!is_well_formed_reference_name(name)) continue;
      set.set_symbolic(std::move(name), value.substr(colon + 1));
    }
    return set;
  }
  if (!advertised.head) return set;
  const object_hash& head = *advertised.head;
  // refs/heads/master wins when it has the HEAD hash; otherwise the first name in byte order with
  // that hash does.
  const reference_table::entry* master = references.find("refs/heads/master");
  if (master != nullptr && master->hash == head) {
    set.set_symbolic("HEAD", "refs/heads/master");
    return set;
  }
  // The references come in ascending byte order of their names.
  for (const auto& [name, hash] : references) {
    if (hash == head) {
      set.set_symbolic("HEAD", std::string(name));
      return set;
    }
  }
  // A HEAD hash that no reference carries is an error.
  return fail(unexpected_client_error(error(errors::reference_not_found)));
}

result<upload_pack_request> build_upload_pack_request(const advertised_references& advertised,
                                                      std::span<const std::string> refspecs, tag_mode tags) {
  const capability_list& offered = advertised.capabilities;
  upload_pack_request request;
  capability_list& asked = request.capabilities;
  // Only one side-band capability is asked for, the 64k one when both are offered.
  if (offered.has("side-band-64k")) {
    TRY(asked.add("side-band-64k"));
  } else if (offered.has("side-band")) {
    TRY(asked.add("side-band"));
  }
  if (offered.has("ofs-delta")) TRY(asked.add("ofs-delta"));
  if (offered.has("agent")) TRY(asked.add("agent", agent_text));
  if (offered.has("no-progress")) TRY(asked.add("no-progress"));
  // An empty refspec list counts as all wildcards, since all_of holds on an empty range.
  const bool all_wildcards =
      std::all_of(refspecs.begin(), refspecs.end(), [](const std::string& r) { return refspec_has_wildcard(r); });
  if (offered.has("include-tag") && all_wildcards && (tags == tag_mode::following || tags == tag_mode::unset)) {
    TRY(asked.add("include-tag"));
  }
  return request;
}

status check_exact_hash_support(std::span<const std::string> refspecs, const advertised_references& advertised) {
  const bool any_exact =
      std::any_of(refspecs.begin(), refspecs.end(), [](const std::string& r) { return is_exact_hash_refspec(r); });
  if (any_exact && !advertised.capabilities.has("allow-reachable-sha1-in-want") &&
      !advertised.capabilities.has("allow-tip-sha1-in-want")) {
    return fail("server does not support exact SHA1 refspec");
  }
  return {};
}

}  // namespace pull
