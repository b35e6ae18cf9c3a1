/*
 * Runs Git's upload-pack over smart HTTP. The discovery GET to "/info/refs" follows redirects and
 * may move endpoint_ to where they led, so a later POST is addressed there; a POST made before
 * discovery goes to the endpoint as constructed. The Authorization value is computed once from the
 * endpoint's user and password and sent with every request alongside the User-Agent. upload_pack
 * builds the whole negotiation body in memory, posts it, and peeks at the first byte of the answer
 * before handing the stream to the pack decoder.
 */
#include "remote/http/smart_http_session.hpp"

#include <algorithm>
#include <array>

#include "base/format.hpp"
#include "remote/capability_list.hpp"
#include "remote/http/basic_authorization.hpp"
#include "remote/http/redirects.hpp"
#include "remote/pkt_line.hpp"
#include "remote/transport_errors.hpp"
#include "remote/url.hpp"

namespace pull {

namespace {

constexpr std::string_view service = "git-upload-pack";
constexpr std::string_view user_agent = "git/1.0";
// What is read past a decoded advertisement so that its connection can be
// used again for the POST.
constexpr std::size_t max_discovery_tail = 65536;

// Maps any 2xx to success, and 401, 403 and 404 to their own errors; every other code is an
// unexpected failure naming the last address.
status check_status(int code, std::string_view last_url) {
  if (code >= 200 && code <= 299) return {};
  if (code == 401) return fail(errors::authentication_required);
  if (code == 403) return fail(errors::authorization_failed);
  if (code == 404) return fail(errors::repository_not_found);
  return fail(unexpected_client_error(
      error(format("unexpected requesting %q status code: %d", {masked_url(last_url), code}))));
}

// The request body, built in memory.
class string_writer final : public byte_writer {
 public:
  status write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  // Collects everything written; upload_pack moves it into the POST body.
  std::string text;
};

// A body whose first byte has been read already.
class first_byte_reader final : public byte_reader {
 public:
  first_byte_reader(char first, std::unique_ptr<byte_reader> rest) : first_(first), rest_(std::move(rest)) {}
  // An empty buffer reads nothing and keeps the saved byte. The first non-empty read returns only
  // that byte even when the buffer is larger, and every later read goes straight to the rest.
  result<std::size_t> read(std::span<char> buffer) override {
    if (buffer.empty()) return std::size_t{0};
    if (!first_sent_) {
      first_sent_ = true;
      buffer[0] = first_;
      return std::size_t{1};
    }
    return rest_->read(buffer);
  }

 private:
  char first_;
  bool first_sent_ = false;
  std::unique_ptr<byte_reader> rest_;
};

}  // namespace

// Example: a last address with path "/repo.git/info/refs" and port "8443" gives path "/repo.git"
// and port 8443. The 10 removed is the length of "/info/refs". A port that is empty, has a
// non-digit or exceeds 18 digits becomes 0; the 18-digit bound keeps the decimal sum within
// std::int64_t.
endpoint follow_redirected_endpoint(const endpoint& remote, std::string_view last_url) {
  auto parsed = parse_url(last_url);
  if (!parsed || !parsed->path.ends_with("/info/refs")) return remote;
  endpoint out = remote;
  out.protocol = parsed->scheme;
  out.host = parsed->host;
  std::int64_t port = 0;
  const bool numeric = !parsed->port.empty() && parsed->port.size() <= 18 &&
                       std::all_of(parsed->port.begin(), parsed->port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) {
    for (char c : parsed->port) port = port * 10 + (c - '0');
  }
  // An address that names no port means the default port of its scheme.
  out.port = numeric ? port : 0;
  out.path = parsed->path.substr(0, parsed->path.size() - 10);
  return out;
}

smart_http_session::smart_http_session(endpoint remote, std::unique_ptr<http_client> client,
                                       const proxy_environment& proxies)
    : endpoint_(std::move(remote)), client_(std::move(client)), proxies_(proxies) {
  // A password without a user sends no Authorization header.
  if (!endpoint_.user.empty()) authorization_ = basic_authorization(endpoint_.user, endpoint_.password);
}

http_headers smart_http_session::common_headers() const {
  http_headers headers{{"User-Agent", std::string(user_agent)}};
  if (authorization_) headers.emplace_back("Authorization", *authorization_);
  return headers;
}

// Each call rediscovers and replaces advertised_, so the returned pointer holds only until the
// next call or the session's end.
result<const advertised_references*> smart_http_session::get_advertised_references() {
  TRY_ASSIGN(advertised_references decoded, discover_references());
  advertised_ = std::move(decoded);
  return &*advertised_;
}

result<advertised_references> smart_http_session::discover_references() {
  const std::string address = endpoint_text(endpoint_) + "/info/refs?service=" + std::string(service);
  // The address is checked before anything is sent, so a malformed endpoint fails with the
  // parser's reason.
  if (auto parsed = parse_url(address); !parsed) return fail(url_parse_failure(address, parsed.error()));
  http_request request{.method = "GET", .url = address, .headers = common_headers(), .body = {}};
  request.headers.emplace_back("Accept", "*/*");
  TRY_ASSIGN(followed_response answer, send_following_redirects(*client_, request, proxies_));
  // Updated before the status check, so even a failed discovery leaves the redirected endpoint in
  // place.
  endpoint_ = follow_redirected_endpoint(endpoint_, answer.last_url);
  TRY(check_status(answer.response.status, answer.last_url));

  byte_reader& body = *answer.response.body;
  auto decoded = decode_advertised_references(body);
  if (!decoded) {
    if (decoded.error().is(errors::empty_advertised_ref_message)) return fail(errors::empty_remote_repository);
    return fail(std::move(decoded).error());
  }
  // Reading the body to its end lets the POST use the same connection.
  std::array<char, 4096> rest;
  // Drains at most 64 KiB; a read error or end of body just stops the draining, and the
  // advertisement already decoded is still returned.
  for (std::size_t drained = 0; drained < max_discovery_tail;) {
    auto n = body.read(rest);
    if (!n || *n == 0) break;
    drained += *n;
  }
  remove_unsupported_capabilities(decoded->capabilities);
  return std::move(*decoded);
}

result<upload_pack_response> smart_http_session::upload_pack(const upload_pack_request& request) {
  // When every want is also a have, no wants included, nothing is posted and the request counts as
  // empty.
  const bool nothing_new = std::all_of(request.wants.begin(), request.wants.end(), [&](const object_hash& h) {
    return std::find(request.haves.begin(), request.haves.end(), h) != request.haves.end();
  });
  if (nothing_new) return fail(errors::empty_upload_pack_request);
  TRY(validate_upload_pack_request(request));

  string_writer body;
  if (auto s = encode_upload_request(request, body); !s) return fail(error::wrap("sending upload-req message", s.error()));
  if (auto s = encode_haves(request, body, false); !s) return fail(error::wrap("sending haves message", s.error()));
  if (auto s = encode_done(body); !s) return fail(error::wrap("sending done message", s.error()));

  const std::string address = endpoint_text(endpoint_) + "/" + std::string(service);
  if (auto parsed = parse_url(address); !parsed) {
    // A malformed POST address is marked permanent, while send failures below are wrapped as
    // unexpected client errors.
    return fail(permanent_client_error(url_parse_failure(address, parsed.error())));
  }
  http_request post{.method = "POST", .url = address, .headers = common_headers(), .body = std::move(body.text)};
  post.headers.emplace_back("Accept", format("application/x-%s-result", {service}));
  post.headers.emplace_back("Content-Type", format("application/x-%s-request", {service}));
  post.headers.emplace_back("Content-Length", std::to_string(post.body.size()));
  auto answer = send_following_redirects(*client_, post, proxies_);
  if (!answer) return fail(unexpected_client_error(answer.error()));
  TRY(check_status(answer->response.status, answer->last_url));

  std::unique_ptr<byte_reader> stream = std::move(answer->response.body);
  // One byte is read to tell an empty answer from a real one. first_byte_reader then puts that
  // byte back in front of the stream for the decoder.
  std::array<char, 1> first;
  TRY_ASSIGN(std::size_t got, stream->read(first));
  if (got == 0) return fail(errors::empty_upload_pack_request);
  return decode_upload_pack_response(std::make_unique<first_byte_reader>(first[0], std::move(stream)), request);
}

// Requests keep no state on the server, so ending the session has nothing to release.
status smart_http_session::close_session() { return {}; }

}  // namespace pull
