/*
 * Talks to an SSH agent over one stream: call() locks the connection and runs exchange(), which
 * frames the request, reads the length-prefixed reply and hands its body to decode_reply(). keys()
 * and sign() build requests from the message numbers below and check the reply number before
 * reading its fields, so an agent failure and an unexpected reply get distinct messages.
 */
#include "remote/ssh/agent_client.hpp"

#include "base/format.hpp"
#include "remote/ssh/wire.hpp"

namespace pull::ssh {

namespace {

constexpr std::uint32_t max_reply_body = 1u << 24;
constexpr std::uint32_t max_keys = 2097152;

constexpr std::uint8_t agent_failure = 5;
constexpr std::uint8_t agent_success = 6;
constexpr std::uint8_t rsa_identities_answer = 2;
constexpr std::uint8_t request_identities = 11;
constexpr std::uint8_t identities_answer = 12;
constexpr std::uint8_t sign_request = 13;
constexpr std::uint8_t sign_response = 14;

// Keeps the reply's number and only the part each caller reads; a number outside the listed ones
// fails here.
result<agent_reply> decode_reply(std::string_view body) {
  if (body.empty()) return fail("agent: empty packet");
  agent_reply reply;
  reply.number = static_cast<std::uint8_t>(body[0]);
  wire_reader in(body.substr(1));
  switch (reply.number) {
    case agent_failure:
    case agent_success:
      return reply;
    case rsa_identities_answer: {
      // Protocol 1 keys: the count, then keys this client has no use for.
      TRY(in.uint32());
      return reply;
    }
    case identities_answer:
      // The keys are decoded by the list request.
      reply.fields = std::string(in.rest());
      return reply;
    case sign_response: {
      TRY_ASSIGN(const std::string_view blob, in.string());
      reply.signature_blob = std::string(blob);
      return reply;
    }
    default:
      return fail(format("agent: unknown type tag %d", {static_cast<int>(reply.number)}));
  }
}

}  // namespace

result<agent_reply> agent_connection::exchange(std::string_view request) {
  wire_writer framed;
  // Writing the request as a wire string puts its 4-byte length in front, which is the agent's
  // framing.
  framed.string(request);
  TRY(stream_->write(framed.bytes()));
  char length_field[4];
  TRY(read_full(*stream_, length_field));
  wire_reader length_reader(std::string_view(length_field, 4));
  TRY_ASSIGN(const std::uint32_t length, length_reader.uint32());
  // The length is checked before the body is allocated, so an oversized length fails without
  // reading further.
  if (length > max_reply_body) return fail("response too large");
  std::string body(length, '\0');
  TRY(read_full(*stream_, body));
  return decode_reply(body);
}

result<agent_reply> agent_connection::call(std::string_view request) {
  // One request and its reply at a time, so a reply cannot be read by another thread's call.
  const std::lock_guard<std::mutex> hold(lock_);
  auto reply = exchange(request);
  if (!reply) return fail(error::wrap("agent: client error", reply.error()));
  return reply;
}

result<std::vector<agent_key>> agent_connection::keys() {
  const std::string request(1, static_cast<char>(request_identities));
  TRY_ASSIGN(agent_reply reply, call(request));
  if (reply.number == agent_failure) return fail("agent: failed to list keys");
  if (reply.number != identities_answer) return fail("agent: unexpected reply to a key list request");
  wire_reader in(reply.fields);
  TRY_ASSIGN(const std::uint32_t count, in.uint32());
  // A huge count is rejected before the loop; the reads inside it still fail on short data.
  if (count > max_keys) return fail("agent: too many keys in agent reply");
  std::vector<agent_key> keys;
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY_ASSIGN(const std::string_view blob, in.string());
    TRY_ASSIGN(const std::string_view comment, in.string());
    // Each blob must decode; its type becomes the key's algorithm, while the blob is kept as the
    // agent gave it.
    TRY_ASSIGN(const public_key key, parse_public_key(blob));
    keys.push_back({std::string(blob), std::string(comment), key.type});
  }
  return keys;
}

result<signature> agent_connection::sign(std::string_view key_blob, std::string_view data, std::uint32_t flags) {
  wire_writer request;
  // Request layout: number, key blob string, data string, then the flags.
  request.byte(sign_request).string(key_blob).string(data).uint32(flags);
  TRY_ASSIGN(const agent_reply reply, call(request.bytes()));
  if (reply.number == agent_failure) return fail("agent: failed to sign challenge");
  if (reply.number != sign_response) return fail("agent: unexpected reply to a sign request");
  return parse_signature(reply.signature_blob);
}

result<std::unique_ptr<agent_connection>> open_ssh_agent(std::chrono::milliseconds reply_limit) {
  auto stream = platform::open_agent_stream(reply_limit);
  if (!stream) return fail("SSH agent requested, but could not detect Pageant or Windows native SSH agent");
  return std::make_unique<agent_connection>(std::move(*stream));
}

}  // namespace pull::ssh
