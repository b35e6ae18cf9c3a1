// Lists the keys of the SSH agent the client finds and has the first sign;
// prints "<comment> <algorithm> <signature format>" or the failure.
#include <cstdio>

#include "platform/process.hpp"
#include "remote/ssh/agent_client.hpp"

int main() {
  using namespace pull;
  auto agent = ssh::open_ssh_agent();
  if (!agent) {
    (void)platform::write_standard_output(agent.error().message() + "\n");
    return 1;
  }
  auto keys = (*agent)->keys();
  if (!keys || keys->empty()) {
    (void)platform::write_standard_output((keys ? std::string("no keys") : keys.error().message()) + "\n");
    return 1;
  }
  auto sig = (*agent)->sign(keys->front().blob, "challenge");
  if (!sig) {
    (void)platform::write_standard_output(sig.error().message() + "\n");
    return 1;
  }
  (void)platform::write_standard_output(keys->front().comment + " " + keys->front().algorithm + " " + sig->format +
                                        "\n");
  return 0;
}
