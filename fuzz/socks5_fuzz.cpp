// SOCKS5 proxy answers: the exchange with a proxy whose answers are the
// input, from the greeting to the answer to the connect request. The first
// byte picks whether the client has a user and password and the form of
// the destination (an IPv4 address, an IPv6 address, a name); what the
// client sent must begin with its greeting, and a success must have sent
// the request whole.
#include <string>

#include "fuzz_support.hpp"
#include "remote/ssh/socks5.hpp"

namespace {

class recording_writer final : public pull::byte_writer {
 public:
  pull::status write(std::string_view bytes) override {
    sent.append(bytes);
    return {};
  }
  std::string sent;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  using namespace pull::ssh;
  if (size == 0) return 0;
  const bool with_password = (data[0] & 1) != 0;
  const char* destinations[] = {"127.0.0.1:22", "[::1]:443", "git.example.com:2222"};
  const std::string destination = destinations[(data[0] >> 1) % 3];
  socks5_proxy proxy{"127.0.0.1:1080", std::nullopt};
  if (with_password) proxy.credentials = socks5_credentials{"alice", "secret"};
  memory_reader answers(fuzzing::as_text(data + 1, size - 1));
  recording_writer sent;
  const status negotiated = socks5_negotiate(answers, sent, proxy, destination);
  const std::string greeting = with_password ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  FUZZ_CHECK(sent.sent.starts_with(greeting));
  if (negotiated) {
    // The request ends with the destination's port.
    const std::string port = destination.substr(destination.rfind(':') + 1);
    const unsigned value = static_cast<unsigned>(std::stoul(port));
    FUZZ_CHECK(sent.sent.size() >= 2 && static_cast<unsigned char>(sent.sent[sent.sent.size() - 2]) == value >> 8 &&
               static_cast<unsigned char>(sent.sent.back()) == (value & 0xff));
  } else {
    FUZZ_CHECK(!negotiated.error().message().empty());
  }
  return 0;
}
