#include "remote/negotiation.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "remote/transport_errors.hpp"
#include "repository/refspec.hpp"

namespace pull {

result<remote_reference_set> remote_references(const advertised_references& advertised) {
  remote_reference_set set;
  for (const auto& [name, hash] : advertised.references) set.set(reference::hash_reference(name, hash));
  const auto symrefs = advertised.capabilities.get("symref");
  if (!symrefs.empty()) {
    for (const auto& value : symrefs) {
      const auto colon = value.find(':');
      if (colon == std::string::npos || value.find(':', colon + 1) != std::string::npos) {
        const error bad(format("bad number of `:` in symref value (%q)", {value}));
        return fail(unexpected_client_error(unexpected_client_error(bad)));
      }
      set.set(reference::symbolic_reference(value.substr(0, colon), value.substr(colon + 1)));
    }
    return set;
  }
  if (!advertised.head) return set;
  const object_hash& head = *advertised.head;
  const auto master = advertised.references.find("refs/heads/master");
  if (master != advertised.references.end() && master->second == head) {
    set.set(reference::symbolic_reference("HEAD", "refs/heads/master"));
    return set;
  }
  // The references come in ascending byte order of their names.
  for (const auto& [name, hash] : advertised.references) {
    if (hash == head) {
      set.set(reference::symbolic_reference("HEAD", name));
      return set;
    }
  }
  return fail(unexpected_client_error(error(errors::reference_not_found)));
}

result<upload_pack_request> build_upload_pack_request(const advertised_references& advertised,
                                                      std::span<const std::string> refspecs, tag_mode tags) {
  const capability_list& offered = advertised.capabilities;
  upload_pack_request request;
  capability_list& asked = request.capabilities;
  if (offered.has("side-band-64k")) {
    TRY(asked.add("side-band-64k"));
  } else if (offered.has("side-band")) {
    TRY(asked.add("side-band"));
  }
  if (offered.has("ofs-delta")) TRY(asked.add("ofs-delta"));
  if (offered.has("agent")) TRY(asked.add("agent", agent_text));
  if (offered.has("no-progress")) TRY(asked.add("no-progress"));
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
