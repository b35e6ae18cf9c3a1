/*
 * Runs SSH user authentication over an already keyed connection. It first asks for the
 * "ssh-userauth" service, then sends the method "none", and tries "publickey" only when the
 * server's failure reply lists it. Each agent key, in the agent's order, is first offered without
 * a signature. The agent signs only a key the server accepts with a matching answer, and the
 * signed request follows. Every wait for a reply goes through next_reply, so banners may arrive at
 * any point. The methods tried are collected for the final error text.
 */
#include "remote/ssh/user_authentication.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "remote/ssh/messages.hpp"
#include "remote/ssh/wire.hpp"

namespace pull::ssh {

namespace {

// The service named in every userauth request head; it differs from "ssh-userauth", which is the
// service asked for before authentication starts.
constexpr std::string_view service = "ssh-connection";

// The next reply, banners read and dropped.
result<std::string> next_reply(ssh_connection& connection) {
  // Loops until a non-banner message arrives; a failing receive ends the loop with its error
  // through TRY_ASSIGN.
  for (;;) {
    TRY_ASSIGN(std::string reply, connection.receive());
    if (static_cast<std::uint8_t>(reply[0]) != msg::userauth_banner) return reply;
  }
}

// A failure message is the type byte, then the name-list of methods that can continue, then the
// partial-success boolean. substr(1) skips the type byte. The boolean must be present, but its
// value does not change the result.
result<std::vector<std::string>> methods_that_can_continue(std::string_view failure) {
  wire_reader in(failure.substr(1));
  auto methods = in.name_list();
  if (!methods || !in.boolean()) return fail(malformed_message("authentication failure message"));
  return std::move(*methods);
}

// Exact whole-name comparison: "publickey" does not match a list entry that merely starts with it.
bool names(const std::vector<std::string>& methods, std::string_view method) {
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

// The head shared by the key query, the signed data and the signed request. The signature covers
// these exact bytes, so all three must build it the same way.
std::string request_head(const std::string& user, std::string_view method) {
  wire_writer out;
  out.byte(msg::userauth_request).string(user).string(service).string(method);
  return out.take();
}

// The algorithm a key signs under, and the sign request's flags for it. An
// RSA key (or certificate) signs with SHA-512 or SHA-256 when the server's
// "server-sig-algs" names that (RFC 8332), with SHA-1 ("ssh-rsa") only when
// it names neither; every other key under its own type.
struct signing_choice {
  // The name sent as the public-key algorithm in both the query and the signed request.
  std::string algorithm;
  // The agent's sign flags; zero unless a SHA-2 RSA signature is chosen.
  std::uint32_t flags = 0;
};

signing_choice signing_choice_for(const agent_key& key, const std::vector<std::string>& server_algorithms) {
  constexpr std::string_view rsa_certificate = "ssh-rsa-cert-v01@openssh.com";
  if (key.algorithm != "ssh-rsa" && key.algorithm != rsa_certificate) return {key.algorithm, 0};
  const std::string suffix = key.algorithm == rsa_certificate ? "-cert-v01@openssh.com" : "";
  if (names(server_algorithms, "rsa-sha2-512")) return {"rsa-sha2-512" + suffix, agent_rsa_sha2_512};
  if (names(server_algorithms, "rsa-sha2-256")) return {"rsa-sha2-256" + suffix, agent_rsa_sha2_256};
  return {key.algorithm, 0};
}

// The outcome of the public-key method: authenticated, or not.
result<bool> authenticate_with_agent(ssh_connection& connection, const std::string& user, agent_connection& agent) {
  // An agent with no keys makes the loop empty, and the method returns false.
  TRY_ASSIGN(const std::vector<agent_key> keys, agent.keys());
  const std::vector<std::string> server_algorithms = connection.server_signature_algorithms();
  for (const agent_key& key : keys) {
    const auto [algorithm, flags] = signing_choice_for(key, server_algorithms);
    wire_writer query;
    query.raw(request_head(user, "publickey")).boolean(false).string(algorithm).string(key.blob);
    TRY(connection.send(query.bytes()));
    TRY_ASSIGN(const std::string answer, next_reply(connection));
    const auto type = static_cast<std::uint8_t>(answer[0]);
    // A refused query moves on to the next key without signing anything.
    if (type == msg::userauth_failure) continue;
    if (type != msg::userauth_pk_ok) return fail(unexpected_message(type, msg::userauth_success));
    wire_reader ok(std::string_view(answer).substr(1));
    auto answered_algorithm = ok.string();
    // The blob is read only if the algorithm was read; otherwise the failure is carried forward,
    // so the single check below covers both fields.
    auto blob = answered_algorithm ? ok.string() : answered_algorithm;
    if (!blob) return fail(malformed_message("public key answer"));
    // An answer naming a different algorithm or key skips this key rather than failing.
    if (*answered_algorithm != algorithm || *blob != key.blob) continue;

    // What RFC 4252 section 7 has the key sign.
    wire_writer signed_data;
    // The signed data is the session id as a string, followed by the same fields as the real
    // request without its signature.
    signed_data.string(connection.session_id())
        .raw(request_head(user, "publickey"))
        .boolean(true)
        .string(algorithm)
        .string(key.blob);
    // The flags chosen by signing_choice_for make the agent produce the SHA-2 RSA signature that
    // matches the algorithm name sent.
    TRY_ASSIGN(const signature sig, agent.sign(key.blob, signed_data.bytes(), flags));
    wire_writer request;
    request.raw(request_head(user, "publickey"))
        .boolean(true)
        .string(algorithm)
        .string(key.blob)
        .string(sig.blob);
    TRY(connection.send(request.bytes()));
    TRY_ASSIGN(const std::string outcome, next_reply(connection));
    const auto outcome_type = static_cast<std::uint8_t>(outcome[0]);
    if (outcome_type == msg::userauth_success) return true;
    if (outcome_type != msg::userauth_failure) return fail(unexpected_message(outcome_type, msg::userauth_success));
    // After a rejected signature, the next key is tried only while the server still lists
    // "publickey"; otherwise the method ends with false.
    TRY_ASSIGN(const std::vector<std::string> methods, methods_that_can_continue(outcome));
    if (!names(methods, "publickey")) return false;
  }
  // Every key was refused or skipped.
  return false;
}

}  // namespace

// The service must be accepted before any userauth request is sent, so these steps run strictly in
// order.
status authenticate_user(ssh_connection& connection, const std::string& user, agent_connection& agent) {
  wire_writer service_request;
  service_request.byte(msg::service_request).string("ssh-userauth");
  TRY(connection.send(service_request.bytes()));
  TRY_ASSIGN(const std::string accept, next_reply(connection));
  if (static_cast<std::uint8_t>(accept[0]) != msg::service_accept) {
    return fail(unexpected_message(static_cast<std::uint8_t>(accept[0]), msg::service_accept));
  }

  // Starts with "none" because that method is always sent; "publickey" is added only when it is
  // actually tried.
  std::vector<std::string> attempted{"none"};
  TRY(connection.send(request_head(user, "none")));
  TRY_ASSIGN(const std::string answer, next_reply(connection));
  const auto type = static_cast<std::uint8_t>(answer[0]);
  // The server accepted "none"; the agent's keys are never listed.
  if (type == msg::userauth_success) return {};
  if (type != msg::userauth_failure) return fail(unexpected_message(type, msg::userauth_success));
  TRY_ASSIGN(const std::vector<std::string> methods, methods_that_can_continue(answer));
  if (names(methods, "publickey")) {
    attempted.emplace_back("publickey");
    TRY_ASSIGN(const bool authenticated, authenticate_with_agent(connection, user, agent));
    if (authenticated) return {};
  }
  // The list reads either "none" alone or "none" and "publickey".
  return fail(format("ssh: unable to authenticate, attempted methods %v, no supported methods remain", {attempted}));
}

}  // namespace pull::ssh
