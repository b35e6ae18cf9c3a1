// The OpenSSH client configuration: a file parsed (no include reaches a
// file: the profile directory does not exist), then looked up for the host
// on the input's first line; "Host" patterns and IP addresses with it.
#include "fuzz_support.hpp"
#include "remote/ip_address.hpp"
#include "remote/ssh/ssh_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  using namespace pull::ssh;
  const auto parts = fuzzing::split(fuzzing::as_text(data, size), "\n", 2);
  const std::string_view host = parts[0];
  if (auto ip = parse_ip_address(host)) {
    auto again = parse_ip_address(ip_address_text(*ip));
    FUZZ_CHECK(again && *again == *ip);
  }
  if (auto network = parse_ip_network(host)) FUZZ_CHECK(network->contains(network->base));
  (void)ssh_host_patterns_match(host, host);
  if (parts.size() < 2) return 0;
  auto file = ssh_config_file::parse(parts[1], "/nonexistent-pull-fuzz-profile");
  if (!file) return 0;
  for (const char* keyword : {"Hostname", "Port", "ProxyCommand", "User"}) (void)file->find(host, keyword);
  return 0;
}
