// Side-band demultiplexing: the band-1 data comes out the same whatever the
// reader's buffer sizes, and is never more than the input.
#include <array>
#include <memory>
#include <string>

#include "fuzz_support.hpp"
#include "remote/side_band.hpp"

namespace {

// What one pass of demultiplexing gives: the band-1 bytes gathered, and whether it stopped on an
// error and with what message.
struct outcome {
  std::string data;
  bool failed = false;
  std::string text;
};

// Reads until the demultiplexer reports an end or an error, asking for at most chunk bytes at a
// time; chunk must not exceed the 70000-byte buffer.
outcome demultiplex(std::string_view input, std::size_t max_payload, std::size_t chunk) {
  using namespace pull;
  side_band_demultiplexer in(std::make_unique<memory_reader>(input), max_payload);
  outcome out;
  std::array<char, 70000> buffer;
  for (;;) {
    auto n = in.read(std::span<char>(buffer.data(), chunk));
    if (!n) {
      out.failed = true;
      out.text = n.error().message();
      return out;
    }
    // A read of zero bytes marks the end of the band-1 data.
    if (*n == 0) return out;
    out.data.append(buffer.data(), *n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  if (size == 0) return 0;
  const std::size_t max_payload = data[0] & 1 ? side_band_max_payload : side_band_64k_max_payload;
  const std::string_view input = fuzzing::as_text(data + 1, size - 1);
  const outcome whole = demultiplex(input, max_payload, 70000);
  // The chunk runs from 1 to 128 (data[0] = 255 gives 1 + 127), so reads split the packets that
  // the 70000-byte pass takes whole.
  const outcome small = demultiplex(input, max_payload, 1 + data[0] / 2);
  FUZZ_CHECK(whole.data.size() <= input.size());
  FUZZ_CHECK(whole.data == small.data);
  // The error, if any, must also be the same, down to its message.
  FUZZ_CHECK(whole.failed == small.failed && whole.text == small.text);
  return 0;
}
