// The answer to a fetch request: the acknowledgements, then the pack data,
// raw or in side-band, read to its end. The first input byte picks the
// request's form.
#include <array>
#include <memory>

#include "fuzz_support.hpp"
#include "remote/upload_pack_response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  if (size == 0) return 0;
  upload_pack_request request;
  request.wants.push_back(object_hash{});
  switch (data[0] % 3) {
    case 1: (void)request.capabilities.add("side-band"); break;      // a fresh list takes it
    case 2: (void)request.capabilities.add("side-band-64k"); break;  // likewise
    default: break;
  }
  auto stream = std::make_unique<memory_reader>(fuzzing::as_text(data + 1, size - 1));
  auto response = decode_upload_pack_response(std::move(stream), request);
  if (!response) return 0;
  std::array<char, 1500> buffer;
  std::size_t total = 0;
  for (;;) {
    auto n = response->pack().read(buffer);
    if (!n || *n == 0) break;
    FUZZ_CHECK(*n <= buffer.size());
    total += *n;
    FUZZ_CHECK(total < size);
  }
  (void)response->close();  // nothing to close here
  return 0;
}
