/*
 * Decodes a version 0 reference advertisement into advertised_references, one pkt-line at a time.
 * decode runs its steps in a fixed order: an optional "#" prefix line, then the first line with
 * its hash and capability list, then reference and peeled lines up to a flush-pkt, with shallow
 * lines allowed only as a final run. Each step reads the current payload from line_ and consumes
 * it through rest_, a view into line_, and failures quote whatever is left of rest_. Byte and
 * reference counts are checked against the limits as the lines arrive.
 */
#include "remote/advertised_references.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "base/hex.hpp"
#include "remote/pkt_line.hpp"

namespace pull {

namespace errors {
const error_identity empty_advertisement_input{"empty input"};
const error_identity empty_advertised_ref_message{"empty advertised-ref message"};
}  // namespace errors

namespace {

constexpr std::size_t hash_text_size = 40;
// After a zero hash the first line must go on with this marker. The explicit length 17 keeps the
// closing NUL, which building the view from a plain literal would drop.
constexpr std::string_view zero_id_marker{" capabilities^{}\0", 17};
constexpr std::string_view shallow_prefix = "shallow ";
constexpr std::string_view peeled_suffix = "^{}";

// The description of the first character that is not a hexadecimal digit,
// or nothing when every one is.
std::optional<std::string> hex_text_failure(std::string_view text) {
  for (char c : text) {
    if (hex_digit_value(c) < 0) {
      return "invalid hexadecimal digit " + code_point_text(static_cast<unsigned char>(c));
    }
  }
  return std::nullopt;
}

class advertisement_decoder {
 public:
  advertisement_decoder(byte_reader& stream, std::string* unconsumed, const advertisement_limits& limits)
      : lines_(stream), unconsumed_(unconsumed), limits_(limits) {}

  // Sorting comes last, so both tables are ordered by name whatever order the server sent them in.
  result<advertised_references> decode() {
    TRY(next_line());
    TRY(read_prefix());
    TRY(decode_first_line());
    TRY(decode_other_lines());
    record_.references.sort();
    record_.peeled.sort();
    return std::move(record_);
  }

 private:
  // Reads the next line into line_, less one final line feed, and makes the
  // whole of it the unconsumed part. At the end of the stream line_ and the
  // unconsumed part stay as the previous steps left them.
  status next_line() {
    ++line_number_;
    TRY_ASSIGN(std::optional<std::string> payload, lines_.read());
    if (!payload) {
      // Only the very first read can report empty input; an end met later is a failure of the line
      // that was awaited.
      if (line_number_ == 1) return fail(errors::empty_advertisement_input);
      return fail(line_failure(errors::eof.name));
    }
    line_ = std::move(*payload);
    // The byte limit counts the payload with its line feed, since the line feed is removed only
    // afterwards.
    bytes_ += line_.size();
    if (bytes_ > limits_.bytes) return fail(too_large(format("%d bytes", {limits_.bytes})));
    // A payload that is only a line feed ends up empty here, so it is then taken as a flush-pkt
    // too.
    if (line_.ends_with('\n')) line_.pop_back();
    // rest_ views line_'s buffer, so it has to be reset after every assignment to line_.
    rest_ = line_;
    return {};
  }

  static error too_large(const std::string& bound) { return error("reference advertisement too large: over " + bound); }

  // Counts one reference, peeled or shallow line against the limit.
  status count_reference() {
    // The count includes the reference named on the first line, HEAD among them.
    if (++references_ > limits_.references) return fail(too_large(format("%d references", {limits_.references})));
    return {};
  }

  error line_failure(std::string_view message) {
    if (unconsumed_ != nullptr) *unconsumed_ = std::string(rest_);
    std::string text = format("pkt-line %d: %s", {line_number_, message});
    if (!rest_.empty()) text += format(" (%s)", {rest_});
    return error(std::move(text));
  }

  bool at_flush() const { return line_.empty(); }

  status read_prefix() {
    // Without a "#" line, the line already read is the first reference line and stays in line_.
    if (!line_.starts_with('#')) return {};
    record_.prefix.push_back(line_);
    TRY(next_line());
    // A flush after the prefix is recorded as an empty entry and skipped; any other line is the
    // first reference line.
    if (!at_flush()) return {};
    record_.prefix.emplace_back();
    return next_line();
  }

  // The 40 hexadecimal digits at the start of rest_, consumed.
  result<object_hash> take_hash() {
    // Callers make sure enough text remains: the first line checks for at least 40 characters, and
    // shallow lines check for exactly 40.
    const std::string_view text = rest_.substr(0, hash_text_size);
    if (auto failure = hex_text_failure(text)) return fail(line_failure("invalid hash text: " + *failure));
    rest_.remove_prefix(hash_text_size);
    return hash_from_hex(text);
  }

  status decode_first_line() {
    if (at_flush()) return fail(errors::empty_advertised_ref_message);
    if (line_.size() < hash_text_size) return fail(line_failure("cannot read hash, pkt-line too short"));
    TRY_ASSIGN(const object_hash hash, take_hash());
    // A zero hash means the server has no references and sends the marker in place of a name; the
    // capabilities follow in either case.
    if (hash.is_zero()) {
      TRY(skip_zero_id_marker());
    } else {
      TRY(take_first_reference(hash));
    }
    auto capabilities = decode_capability_list(rest_);
    if (!capabilities) return fail(line_failure("invalid capabilities: " + capabilities.error().message()));
    record_.capabilities = std::move(*capabilities);
    return {};
  }

  status skip_zero_id_marker() {
    if (rest_.size() < zero_id_marker.size()) return fail(line_failure("too short zero-id ref"));
    if (!rest_.starts_with(zero_id_marker)) return fail(line_failure("malformed zero-id ref"));
    rest_.remove_prefix(zero_id_marker.size());
    return {};
  }

  status take_first_reference(const object_hash& hash) {
    if (rest_.size() < 3) return fail(line_failure("line too short after hash"));
    if (rest_.front() != ' ') return fail(line_failure("no space after hash"));
    rest_.remove_prefix(1);
    const std::size_t nul = rest_.find('\0');
    if (nul == std::string_view::npos) return fail(line_failure("NULL not found"));
    const std::string_view name = rest_.substr(0, nul);
    TRY(count_reference());
    // HEAD is kept apart from the table only when it is the first line's name; a HEAD on a later
    // line goes into references.
    if (name == "HEAD") {
      record_.head = hash;
    } else {
      record_.references.add(name, hash);
    }
    // What follows the NUL is the capability text, which the caller decodes from rest_.
    rest_.remove_prefix(nul + 1);
    return {};
  }

  status decode_other_lines() {
    for (;;) {
      TRY(next_line());
      if (at_flush()) return {};
      // Shallow lines end the reference lines: once one is seen, decode_shallow_lines reads on up
      // to the flush-pkt.
      if (line_.starts_with(shallow_prefix)) return decode_shallow_lines();
      TRY(decode_reference_line());
    }
  }

  status decode_reference_line() {
    reference_table* target = &record_.references;
    // For example, "<hash> refs/tags/v1^{}" goes to peeled under the name "refs/tags/v1".
    if (rest_.ends_with(peeled_suffix)) {
      rest_.remove_suffix(peeled_suffix.size());
      target = &record_.peeled;
    }
    // Exactly one blank must part the hash from the name; rest_ still holds the whole line here.
    const auto blanks = std::ranges::count(rest_, ' ');
    if (blanks == 0) return fail(line_failure("malformed ref data: no space was found"));
    if (blanks > 1) return fail(line_failure("malformed ref data: more than one space found"));
    const std::size_t blank = rest_.find(' ');
    TRY(count_reference());
    target->add(rest_.substr(blank + 1), hash_from_hex(rest_.substr(0, blank)));
    return {};
  }

  status decode_shallow_lines() {
    for (;;) {
      // Each pass starts with rest_ holding the whole shallow line.
      rest_.remove_prefix(shallow_prefix.size());
      if (rest_.size() != hash_text_size) {
        return fail(line_failure(format("malformed shallow hash: wrong length, expected 40 bytes, read %d bytes",
                                        {rest_.size()})));
      }
      TRY_ASSIGN(const object_hash hash, take_hash());
      TRY(count_reference());
      record_.shallows.push_back(hash);
      // Points rest_ back at this line's hash text, so that if the next read meets the end of the
      // stream, the failure shows that hash as its unconsumed part.
      rest_ = std::string_view(line_).substr(shallow_prefix.size());
      TRY(next_line());
      if (at_flush()) return {};
      if (!line_.starts_with(shallow_prefix)) {
        return fail(line_failure(format("malformed shallow prefix, found %q... instead", {line_.substr(0, 8)})));
      }
    }
  }

  pkt_line_reader lines_;
  // Null unless the caller asked to receive the unconsumed part of a failing line.
  std::string* unconsumed_;
  const advertisement_limits& limits_;
  advertised_references record_;
  std::size_t line_number_ = 0;
  std::size_t bytes_ = 0;
  std::size_t references_ = 0;
  // The current payload without its final line feed; rest_ views into it.
  std::string line_;
  std::string_view rest_;
};

}  // namespace

result<advertised_references> decode_advertised_references(byte_reader& stream, const advertisement_limits& limits) {
  return advertisement_decoder(stream, nullptr, limits).decode();
}

result<advertised_references> decode_advertised_references(byte_reader& stream, std::string& unconsumed,
                                                          const advertisement_limits& limits) {
  return advertisement_decoder(stream, &unconsumed, limits).decode();
}

}  // namespace pull
