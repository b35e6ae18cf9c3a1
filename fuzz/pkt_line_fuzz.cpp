// pkt-lines: every payload read is written again and read back the same.
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "remote/pkt_line.hpp"

namespace {

class string_writer final : public pull::byte_writer {
 public:
  pull::status write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  memory_reader in(fuzzing::as_text(data, size));
  pkt_line_reader lines(in);
  std::vector<std::string> payloads;
  for (;;) {
    auto line = lines.read();
    if (!line || !*line) break;
    FUZZ_CHECK((*line)->size() <= max_read_pkt_payload);
    payloads.push_back(std::move(**line));
  }
  string_writer out;
  std::vector<std::string> written;
  for (const auto& payload : payloads) {
    // Longer payloads than the writer's limit are refused, nothing written.
    auto s = write_pkt_line(out, payload);
    FUZZ_CHECK(bool(s) == (payload.size() <= max_written_pkt_payload));
    if (s) written.push_back(payload);
  }
  memory_reader again(out.text);
  pkt_line_reader back(again);
  for (const auto& payload : written) {
    auto line = back.read();
    FUZZ_CHECK(line && *line && **line == payload);
  }
  auto end = back.read();
  FUZZ_CHECK(end && !*end);
  return 0;
}
