#include "remote/fetch.hpp"

#include "base/format.hpp"
#include "platform/interruption.hpp"
#include "remote/have_selection.hpp"
#include "remote/negotiation.hpp"
#include "remote/received_pack.hpp"
#include "remote/upload_pack_session.hpp"
#include "repository/connectivity.hpp"
#include "repository/refspec.hpp"

namespace pull {

namespace {

// Asks for the wanted hashes and stores the pack that answers them, with the
// record of its objects' links in `links`.
status receive_pack(upload_pack_session& session, repository& repo, upload_pack_request& request,
                    const remote_reference_set& remote, const std::vector<reference>& local, object_links& links) {
  const std::vector<object_hash> boundary = repo.references().read_shallow().hashes;
  TRY_ASSIGN(auto haves, choose_haves(repo.objects(), local, remote, {boundary.begin(), boundary.end()}));
  request.haves.assign(haves.begin(), haves.end());
  TRY_ASSIGN(upload_pack_response response, session.upload_pack(request));
  status stored = store_received_pack(repo.objects(), response.pack(), default_delta_cache_budget, &links);
  status closed = response.close();
  TRY(stored);
  return closed;
}

// Before any reference is written: everything the selected references and
// the tags that may follow would name must be at hand, whatever the pack
// brought. The history the local references already name counts as whole.
// `received` is the record of the pack stored, if one was.
status check_fetched_objects(repository& repo, const selected_references& selected,
                             const remote_reference_set& remote, const std::vector<reference>& local,
                             const object_links* received) {
  std::vector<object_hash> tips;
  for (const auto& [name, ref] : selected) tips.push_back(ref.hash);
  for (const remote_reference_set::entry ref : remote) {
    if (ref.symbolic || !ref.name.starts_with("refs/tags/")) continue;
    TRY_ASSIGN(const bool held, repo.objects().contains(ref.hash));
    if (held) tips.push_back(ref.hash);
  }
  std::set<object_hash> complete;
  for (const reference& ref : local) {
    if (!ref.symbolic) complete.insert(ref.hash);
  }
  const std::vector<object_hash> boundary = repo.references().read_shallow().hashes;
  return check_connectivity(repo.objects(), tips, complete, std::set<object_hash>(boundary.begin(), boundary.end()),
                            received);
}

result<fetch_outcome> fetch_over(upload_pack_session& session, repository& repo, const remote_config& remote,
                                 const std::vector<std::string>& refspecs, const fetch_options& options) {
  TRY_ASSIGN(const advertised_references* advertised, session.get_advertised_references());
  TRY_ASSIGN(upload_pack_request request, build_upload_pack_request(*advertised, refspecs, options.tags));
  TRY(check_exact_hash_support(refspecs, *advertised));
  TRY_ASSIGN(remote_reference_set remote_set, remote_references(*advertised));
  TRY_ASSIGN(const std::vector<reference> local, repo.references().list_references());
  TRY_ASSIGN(const selected_references selected, select_references(refspecs, remote_set, options.tags));
  TRY_ASSIGN(const auto wants, choose_wants(repo.references(), repo.objects(), selected));
  std::optional<object_links> received;
  if (!wants.empty()) {
    request.wants.assign(wants.begin(), wants.end());
    TRY(receive_pack(session, repo, request, remote_set, local, received.emplace()));
  }
  TRY(check_fetched_objects(repo, selected, remote_set, local, received ? &*received : nullptr));
  received.reset();
  // The references are written whole: an interruption from here on waits
  // for them.
  platform::hold_interruptions();
  const local_stores stores{repo.references(), repo.objects()};
  TRY_ASSIGN(bool updated,
             update_local_references(stores, refspecs, selected, remote_set, options.tags, options.force));
  if (!updated) {
    auto changed = depth_changed(repo.references(), request.shallows);
    if (!changed) return fail(format("error checking depth change: %v", {changed.error()}));
    updated = *changed;
  }
  (void)remote;
  return fetch_outcome{std::move(remote_set), updated};
}

}  // namespace

result<fetch_outcome> fetch(repository& repo, const remote_config& remote, const fetch_options& given) {
  fetch_options options = given;
  if (options.remote_name.empty()) options.remote_name = remote.name;
  if (options.tags == tag_mode::unset) options.tags = tag_mode::following;
  for (const auto& refspec : options.refspecs) TRY(validate_refspec(refspec));
  const std::vector<std::string>& refspecs = options.refspecs.empty() ? remote.fetch : options.refspecs;
  TRY_ASSIGN(const std::string url, fetch_url(remote));

  TRY_ASSIGN(auto session, open_upload_pack_session(url, options.insecure_skip_tls, options.ca_bundle));
  auto outcome = fetch_over(*session, repo, remote, refspecs, options);
  status closed = session->close_session();
  // An interruption held meanwhile (which a local remote's program, in the
  // same process group, may have ended on) stops the run here.
  if (platform::interruption_requested()) return fail(errors::interrupted);
  // A close failure counts only for a fetch that changed something.
  if (outcome && outcome->updated && !closed) return fail(closed.error());
  return outcome;
}

}  // namespace pull
