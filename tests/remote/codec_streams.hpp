// Byte streams for the tests of the upload-pack codecs, and the pkt-lines
// they carry.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.hpp"
#include "support/pkt_framing.hpp"

namespace pull::testing {

class string_writer final : public byte_writer {
 public:
  status write(std::string_view bytes) override {
    written.append(bytes);
    return {};
  }
  std::string written;
};

// Accepts writes until the one numbered `failing_write` (from 1), which
// fails with "broken pipe".
class failing_writer final : public byte_writer {
 public:
  explicit failing_writer(int failing_write) : remaining_(failing_write) {}
  status write(std::string_view) override {
    if (--remaining_ == 0) return fail("broken pipe");
    return {};
  }

 private:
  int remaining_;
};

// Hands out its bytes a few at a time, then fails with `failure` instead of
// ending when one is given.
class chunked_reader final : public byte_reader {
 public:
  chunked_reader(std::string bytes, std::size_t chunk, std::optional<std::string> failure = std::nullopt)
      : bytes_(std::move(bytes)), chunk_(chunk), failure_(std::move(failure)) {}
  result<std::size_t> read(std::span<char> buffer) override {
    if (offset_ == bytes_.size() && failure_) return fail(*failure_);
    const std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - offset_});
    bytes_.copy(buffer.data(), n, offset_);
    offset_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::optional<std::string> failure_;
  std::size_t offset_ = 0;
};

// Everything a reader gives, read `chunk` bytes at a time, and the text of
// the failure that ended it, if any.
struct read_outcome {
  std::string data;
  std::optional<std::string> failure;
};

inline read_outcome read_to_end(byte_reader& reader, std::size_t chunk) {
  read_outcome out;
  std::vector<char> buffer(chunk);
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) {
      out.failure = n.error().message();
      return out;
    }
    if (*n == 0) return out;
    out.data.append(buffer.data(), *n);
  }
}

}  // namespace pull::testing
