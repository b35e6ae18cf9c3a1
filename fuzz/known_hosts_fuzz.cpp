// Known-hosts files: the text parsed, then the key of its first entry
// checked for a host given on the input's first line.
#include <cstddef>

#include "fuzz_support.hpp"
#include "remote/ssh/known_hosts.hpp"
#include "remote/ssh/split_host_port.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  using namespace pull::ssh;
  const auto parts = fuzzing::split(fuzzing::as_text(data, size), "\n", 2);
  if (parts.size() < 2) return 0;
  known_hosts_database database;
  if (!add_known_hosts(database, parts[1], "known_hosts")) return 0;
  for (const auto& entry : database.entries) FUZZ_CHECK(entry.file == "known_hosts" && entry.line >= 1);
  const std::string_view dial = parts[0];
  if (auto split = split_host_port(dial)) {
    (void)known_host_normal_form(split->first, split->second);
    auto joined = split_host_port(join_host_port(split->first, split->second));
    FUZZ_CHECK(joined && *joined == *split);
  }
  const std::string key = database.entries.empty() ? std::string("key") : database.entries.front().key;
  const auto verify = [](std::span<const std::byte>, std::span<const std::byte>, std::span<const std::byte>) -> status {
    return {};
  };
  (void)known_hosts_check_at(database, dial, "127.0.0.1:22", std::as_bytes(std::span(key.data(), key.size())), verify,
                             1700000000);  // refusals are answers
  return 0;
}
