// Lists the keys of the SSH agent the client finds and has the first sign;
// prints "<comment> <algorithm> <signature format>" or the failure. An
// argument sets the agent's reply limit in milliseconds.
#include <chrono>
#include <cstdlib>

#include "platform/process.hpp"
#include "remote/ssh/agent_client.hpp"

int main(int argc, char** argv) {
  using namespace pull;
  const std::chrono::milliseconds limit =
      argc > 1 ? std::chrono::milliseconds(std::atoi(argv[1])) : platform::wait_limits{}.agent_reply;
  auto agent = ssh::open_ssh_agent(limit);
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
