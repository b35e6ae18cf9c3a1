// Agent replies: a key list and a signature asked of a stand-in agent whose
// replies are the input. The first two input bytes give the length of the
// first reply stream; the rest answers the sign request.
#include <memory>

#include "fuzz_support.hpp"
#include "platform/ssh_agent_stream.hpp"
#include "remote/ssh/agent_client.hpp"
#include "remote/ssh/wire.hpp"

namespace {

class replaying_agent final : public pull::platform::agent_stream {
 public:
  explicit replaying_agent(std::string_view replies) : replies_(replies) {}
  pull::result<std::size_t> read(std::span<char> buffer) override { return replies_.read(buffer); }
  pull::status write(std::string_view) override { return {}; }

 private:
  pull::memory_reader replies_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  using namespace pull::ssh;
  if (size < 2) return 0;
  const std::string_view input = fuzzing::as_text(data + 2, size - 2);
  const std::size_t first = std::min<std::size_t>(std::size_t{data[0]} << 8 | data[1], input.size());
  agent_connection list_agent(std::make_unique<replaying_agent>(input.substr(0, first)));
  if (auto keys = list_agent.keys()) {
    for (const auto& key : *keys) {
      wire_reader blob(key.blob);
      auto algorithm = blob.string();
      FUZZ_CHECK(algorithm && *algorithm == key.algorithm);
    }
  }
  agent_connection sign_agent(std::make_unique<replaying_agent>(input.substr(first)));
  (void)sign_agent.sign("key", "data");  // a refusal is an answer
  return 0;
}
