// The reference advertisement with which an upload-pack server opens the
// exchange (protocol version 0), and its decoder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "base/stream.hpp"
#include "remote/capability_list.hpp"
#include "remote/reference_table.hpp"

namespace pull {

struct advertised_references {
  // The leading "#" line, followed by an empty entry when a flush-pkt came
  // after it.
  std::vector<std::string> prefix;
  // Set only when the first reference line names "HEAD".
  std::optional<object_hash> head;
  capability_list capabilities;
  // Reference name to hash, sorted by name.
  reference_table references;
  // Reference name, without its "^{}" suffix, to the hash it peels to.
  reference_table peeled;
  // In order of arrival.
  std::vector<object_hash> shallows;
};

namespace errors {
// "empty input": the stream ended before the first pkt-line.
extern const error_identity empty_advertisement_input;
// "empty advertised-ref message": the first reference line is a flush-pkt.
extern const error_identity empty_advertised_ref_message;
}  // namespace errors

// What an advertisement may hold: beyond either bound the decoding fails
// with "reference advertisement too large: over %s", so that a remote can't
// take memory without end.
struct advertisement_limits {
  // Reference, peeled and shallow lines together.
  std::size_t references = 10'000'000;
  // The payloads together.
  std::size_t bytes = std::size_t{1} << 30;
};

// Decodes the advertisement up to and including its closing flush-pkt. A
// failure that concerns a line reads "pkt-line %d: %s" with the line's
// number (every read counts, from 1), followed by " (%s)" with the part of
// that line not yet consumed when that part is not empty. Failures of the
// pkt-line framing are passed on unchanged.
result<advertised_references> decode_advertised_references(byte_reader& stream, const advertisement_limits& limits = {});

// The same; when the decoding fails on a line, `unconsumed` receives the
// part of that line not yet consumed (the part shown in parentheses), so a
// transport can recognise a server's own message in it.
result<advertised_references> decode_advertised_references(byte_reader& stream, std::string& unconsumed,
                                                          const advertisement_limits& limits = {});

}  // namespace pull
