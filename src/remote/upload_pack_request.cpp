/*
 * Builds the pkt-lines of a git upload-pack request. validate_upload_pack_request checks wants,
 * the shallow capability and exclusive capability pairs. encode_upload_request writes the wants,
 * any shallows and deepen line, and a flush-pkt. encode_haves and encode_done write the
 * negotiation lines. A failed line write is wrapped with a context naming the line.
 */
#include "remote/upload_pack_request.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/format.hpp"
#include "remote/pkt_line.hpp"

namespace pull {

namespace {

// Each pair names two capabilities that cannot both be requested.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> exclusive_capabilities{{
    {"side-band", "side-band-64k"},
    {"multi_ack", "multi_ack_detailed"},
}};

// Takes its argument by value, so the request's own vector keeps its order.
std::vector<object_hash> sorted(std::vector<object_hash> hashes) {
  std::ranges::sort(hashes);
  return hashes;
}

// Example: wants b, a, b become a, b.
std::vector<object_hash> sorted_unique(std::vector<object_hash> hashes) {
  hashes = sorted(std::move(hashes));
  const auto repeats = std::ranges::unique(hashes);
  hashes.erase(repeats.begin(), repeats.end());
  return hashes;
}

// Writes one pkt-line; a failure is wrapped as "<context>: %s".
status write_line(byte_writer& writer, std::string_view line, std::string_view context) {
  auto written = write_pkt_line(writer, line);
  if (!written) return fail(error::wrap(context, std::move(written).error()));
  return {};
}

status encode_wants(const upload_pack_request& request, byte_writer& writer) {
  const std::vector<object_hash> wants = sorted_unique(request.wants);
  // Empty wants write nothing here, not even a flush-pkt from this step.
  if (wants.empty()) return {};
  std::string first = "want " + wants.front().hex();
  // Capabilities ride only on the first want line, separated from the hash by a space.
  if (!request.capabilities.empty()) first += " " + request.capabilities.text();
  TRY(write_line(writer, first + "\n", "encoding first want line"));
  for (std::size_t i = 1; i < wants.size(); ++i) {
    const std::string hex = wants[i].hex();
    TRY(write_line(writer, "want " + hex + "\n", format("encoding want %q", {hex})));
  }
  return {};
}

status encode_shallows_and_depth(const upload_pack_request& request, byte_writer& writer) {
  // Shallows are written in the request's order, neither sorted nor deduplicated.
  for (const object_hash& hash : request.shallows) {
    const std::string hex = hash.hex();
    TRY(write_line(writer, "shallow " + hex + "\n", format("encoding shallow %q", {hex})));
  }
  // The deepen line is written whenever depth holds a value, including zero.
  if (request.depth) {
    const std::string depth = std::to_string(*request.depth);
    TRY(write_line(writer, "deepen " + depth + "\n", format("encoding depth %s", {depth})));
  }
  return {};
}

}  // namespace

status validate_upload_pack_request(const upload_pack_request& request) {
  if (request.wants.empty()) return fail("want can't be empty");
  if ((!request.shallows.empty() || request.depth) && !request.capabilities.has("shallow")) {
    return fail("missing capability shallow");
  }
  for (const auto& [first, second] : exclusive_capabilities) {
    if (request.capabilities.has(first) && request.capabilities.has(second)) {
      return fail(format("capabilities %s and %s are mutually exclusive", {first, second}));
    }
  }
  return {};
}

status encode_upload_request(const upload_pack_request& request, byte_writer& writer) {
  TRY(encode_wants(request, writer));
  TRY(encode_shallows_and_depth(request, writer));
  // An empty line is written as the flush-pkt that ends the request.
  return write_line(writer, "", "encoding flush-pkt");
}

status encode_haves(const upload_pack_request& request, byte_writer& writer, bool flush_after) {
  // Haves are sorted but, unlike wants, not deduplicated.
  const std::vector<object_hash> haves = sorted(request.haves);
  for (const object_hash& hash : haves) {
    const std::string hex = hash.hex();
    TRY(write_line(writer, "have " + hex + "\n", format("sending haves for %q", {hex})));
  }
  // The flush is written only when asked for and at least one have was sent.
  if (flush_after && !haves.empty()) TRY(write_line(writer, "", "sending flush-pkt after haves"));
  return {};
}

// Unlike the other writers, this one returns the write failure without a context wrap.
status encode_done(byte_writer& writer) { return write_pkt_line(writer, "done\n"); }

}  // namespace pull
