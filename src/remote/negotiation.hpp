// What a fetch asks of the remote, given its advertisement: the remote
// reference set with its HEAD, the request's capabilities and the test of
// exact-hash refspecs. The wanted and had hashes are in have_selection.hpp.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "remote/advertised_references.hpp"
#include "remote/reference_updates.hpp"
#include "remote/remote_reference_set.hpp"
#include "remote/upload_pack_request.hpp"

namespace pull {

// The product token sent as the value of "agent".
inline constexpr std::string_view agent_text = "pull/1.0";

// Every advertised reference, plus HEAD as a symbolic reference taken from
// "symref" or, without it, from the advertised HEAD hash.
result<remote_reference_set> remote_references(const advertised_references& advertised);

// A request whose capabilities are those the server offers of
// "side-band-64k" (or "side-band"), "ofs-delta", "agent", "no-progress" and,
// when every refspec has a "*" and tags are followed, "include-tag".
result<upload_pack_request> build_upload_pack_request(const advertised_references& advertised,
                                                      std::span<const std::string> refspecs, tag_mode tags);

// "server does not support exact SHA1 refspec" when a refspec's source is a
// hash and the server allows no hashes in wants.
status check_exact_hash_support(std::span<const std::string> refspecs, const advertised_references& advertised);

}  // namespace pull
