// The HTTP client on libcurl. libcurl is the wire only: it follows no
// redirect, reads no proxy variable and keeps no cookie. One multi handle per
// client holds the connection cache, so that consecutive requests reuse a
// connection. Each transfer is driven from the reading side: the body is
// handed out as it arrives, and when the reader falls behind by more than a
// fixed amount the transfer pauses, so no body is ever held whole.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/format.hpp"
#include "remote/http/curl_library.hpp"
#include "remote/http/http_client.hpp"
#include "remote/http/response_head.hpp"

namespace pull {

namespace {

using clock_type = std::chrono::steady_clock;

// Received bytes held for the reader before the transfer pauses.
constexpr std::size_t max_buffered = std::size_t{1} << 18;
// The response headers may take at most this much, the status line included.
constexpr std::size_t max_header_bytes = std::size_t{1} << 20;
constexpr long keep_alive_seconds = 30;
constexpr long max_idle_connections = 100;
constexpr long idle_connection_seconds = 90;
constexpr long continue_wait_ms = 1000;
constexpr int poll_interval_ms = 500;

// The connection cache shared by a client's transfers.
struct connection_pool {
  const curl_library& curl;
  CURLM* multi;
  explicit connection_pool(const curl_library& library) : curl(library), multi(curl.multi_init()) {
    curl.multi_setopt(multi, CURLMOPT_MAXCONNECTS, max_idle_connections);
    curl.multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, max_idle_connections);
  }
  ~connection_pool() { curl.multi_cleanup(multi); }
  connection_pool(const connection_pool&) = delete;
  connection_pool& operator=(const connection_pool&) = delete;
};

// The address as libcurl gets it: without user information (credentials
// travel in the headers, by the callers' rules), with blanks, controls and
// bytes above ASCII percent-encoded.
std::string wire_url(std::string_view text) {
  std::string out;
  const std::size_t scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = std::min(text.find_first_of("/?#", authority), text.size());
    const std::size_t at = text.substr(0, authority_end).rfind('@');
    if (at != std::string_view::npos && at >= authority) {
      out.append(text.substr(0, authority));
      text.remove_prefix(at + 1);
    }
  }
  // Fragments are never sent.
  text = text.substr(0, text.find('#'));
  static constexpr char digits[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f) {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool is_https(std::string_view address) {
  constexpr std::string_view scheme = "https:";
  if (address.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = address[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  return true;
}

error transfer_not_started() { return error("cannot start an HTTP transfer"); }

// SOCKS5 proxies are asked to resolve the server's name themselves.
std::string curl_proxy(const std::string& proxy) {
  if (proxy.starts_with("socks5://")) return "socks5h://" + proxy.substr(9);
  return proxy;
}

class transfer {
 public:
  transfer(std::shared_ptr<connection_pool> pool, const platform::wait_limits& limits)
      : pool_(std::move(pool)), curl_(pool_->curl), limits_(limits) {}

  ~transfer() {
    if (easy_ != nullptr) {
      if (added_) curl_.multi_remove_handle(pool_->multi, easy_);
      curl_.easy_cleanup(easy_);
    }
    curl_.slist_free_all(header_list_);
  }
  transfer(const transfer&) = delete;
  transfer& operator=(const transfer&) = delete;

  status start(const http_request& request, const std::optional<std::string>& proxy) {
    easy_ = curl_.easy_init();
    if (easy_ == nullptr) return fail(transfer_not_started());
    url_ = wire_url(request.url);
    body_ = request.body;
    error_text_[0] = '\0';
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_ERRORBUFFER, error_text_);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    proxy_ = proxy ? curl_proxy(*proxy) : std::string();
    // An empty proxy turns libcurl's reading of the proxy variables off, and
    // an empty exclusion list its reading of NO_PROXY: the choice is made
    // by the caller.
    set(CURLOPT_PROXY, proxy_.c_str());
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl's one limit on the set-up holds the TCP connection, a proxy's
    // tunnel and the TLS handshake; the connection's own limits are checked
    // while the transfer is driven.
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>((limits_.connect + limits_.tls_handshake).count()));
    handshake_limited_ = proxy_.empty() && is_https(url_);
    started_ = clock_type::now();
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, keep_alive_seconds);
    set(CURLOPT_TCP_KEEPINTVL, keep_alive_seconds);
    set(CURLOPT_MAXAGE_CONN, idle_connection_seconds);
    set(CURLOPT_EXPECT_100_TIMEOUT_MS, continue_wait_ms);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
    // Revocation is checked where the system can tell; a certificate that
    // names no place to check it is not refused for that alone.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    set(CURLOPT_ACCEPT_ENCODING, "gzip");
    set(CURLOPT_HEADERFUNCTION, &transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &transfer::on_data);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &transfer::on_progress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    if (request.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      set(CURLOPT_POSTFIELDS, body_.data());
    }
    for (const auto& [name, value] : request.headers) {
      if (name == "Content-Length") continue;  // the body's own
      header_list_ = curl_.slist_append(header_list_, (name + ": " + value).c_str());
    }
    // No interim answer is ever asked for.
    header_list_ = curl_.slist_append(header_list_, "Expect:");
    set(CURLOPT_HTTPHEADER, header_list_);
    if (!options_ok_) return fail("cannot set up an HTTP transfer");
    if (curl_.multi_add_handle(pool_->multi, easy_) != CURLM_OK) return fail(transfer_not_started());
    added_ = true;
    return {};
  }

  status wait_for_headers() {
    TRY(drive([this] { return head_.complete; }));
    if (!head_.complete) return fail(failure());
    return {};
  }

  result<std::size_t> read(std::span<char> buffer) {
    if (buffer.empty()) return std::size_t{0};
    if (offset_ == received_.size()) {
      received_.clear();
      offset_ = 0;
      if (paused_) {
        paused_ = false;
        curl_.easy_pause(easy_, CURLPAUSE_CONT);
      }
      if (received_.empty()) TRY(drive([this] { return !received_.empty(); }));
      if (received_.empty()) {
        if (code_ != CURLE_OK || !abort_text_.empty()) return fail(failure());
        return std::size_t{0};
      }
    }
    const std::size_t n = std::min(buffer.size(), received_.size() - offset_);
    std::memcpy(buffer.data(), received_.data() + offset_, n);
    offset_ += n;
    return n;
  }

  int status_code() const { return head_.status; }
  http_headers take_headers() { return std::move(head_.headers); }

 private:
  template <typename Value>
  void set(CURLoption option, Value value) {
    if (curl_.easy_setopt(easy_, option, value) != CURLE_OK) options_ok_ = false;
  }

  // Runs the transfer until `ready` holds, it ends, or the server has been
  // silent for the stall limit. Only time spent waiting here counts: a
  // reader that takes its time between reads never trips the limit.
  template <typename Ready>
  status drive(Ready ready) {
    last_progress_ = clock_type::now();
    while (!ready() && !done_) {
      int running = 0;
      const CURLMcode performed = curl_.multi_perform(pool_->multi, &running);
      if (performed != CURLM_OK) return fail(curl_.multi_strerror(performed));
      int left = 0;
      while (CURLMsg* message = curl_.multi_info_read(pool_->multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
          done_ = true;
          code_ = message->data.result;
        }
      }
      if (ready() || done_) break;
      TRY(check_set_up_limits());
      if (clock_type::now() - last_progress_ >= limits_.http_stall) {
        return fail(format("no data from the server for %d seconds", {static_cast<long long>(limits_.http_stall.count())}));
      }
      const CURLMcode polled = curl_.multi_poll(pool_->multi, nullptr, 0, poll_interval_ms, nullptr);
      if (polled != CURLM_OK) return fail(curl_.multi_strerror(polled));
    }
    return {};
  }

  // Until the request is about to be sent: the TCP connection (to the
  // server, or to the proxy) within the connect limit, then, over a direct
  // connection to an "https" address, the TLS handshake within its own
  // limit. The connection counts as made once libcurl knows the address it
  // reached; a reused one is ready at once.
  status check_set_up_limits() {
    if (set_up_) return {};
    curl_off_t prepared = 0;
    if (curl_.easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &prepared) == CURLE_OK && prepared > 0) {
      set_up_ = true;
      return {};
    }
    const auto now = clock_type::now();
    if (!connected_at_) {
      char* address = nullptr;
      if (curl_.easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &address) != CURLE_OK || address == nullptr ||
          *address == '\0') {
        if (now - started_ >= limits_.connect) return fail("TCP connect timeout");
        return {};
      }
      connected_at_ = now;
    }
    if (handshake_limited_ && now - *connected_at_ >= limits_.tls_handshake) return fail("TLS handshake timeout");
    return {};
  }

  std::string failure() const {
    if (!abort_text_.empty()) return abort_text_;
    if (error_text_[0] != '\0') return error_text_;
    if (code_ != CURLE_OK) return curl_.easy_strerror(code_);
    return "the server closed the connection without an answer";
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context) {
    auto* self = static_cast<transfer*>(context);
    const std::size_t n = size * count;
    self->last_progress_ = clock_type::now();
    if (self->head_.complete) return n;  // trailers
    self->header_bytes_ += n;
    if (self->header_bytes_ > max_header_bytes) {
      self->abort_text_ = format("server response headers exceeded %d bytes; aborted", {max_header_bytes});
      return 0;
    }
    self->head_.add_line(std::string_view(data, n));
    return n;
  }

  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* context) {
    auto* self = static_cast<transfer*>(context);
    const std::size_t n = size * count;
    if (self->received_.size() - self->offset_ >= max_buffered) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->received_.append(data, n);
    self->last_progress_ = clock_type::now();
    return n;
  }

  static int on_progress(void* context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* self = static_cast<transfer*>(context);
    if (received != self->progress_received_ || sent != self->progress_sent_) {
      self->progress_received_ = received;
      self->progress_sent_ = sent;
      self->last_progress_ = clock_type::now();
    }
    return 0;
  }

  std::shared_ptr<connection_pool> pool_;
  const curl_library& curl_;
  platform::wait_limits limits_;
  CURL* easy_ = nullptr;
  bool added_ = false;
  bool options_ok_ = true;
  curl_slist* header_list_ = nullptr;
  std::string url_;
  std::string proxy_;
  std::string body_;
  char error_text_[CURL_ERROR_SIZE];

  response_head head_;
  std::size_t header_bytes_ = 0;

  std::string received_;
  std::size_t offset_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode code_ = CURLE_OK;
  std::string abort_text_;
  clock_type::time_point last_progress_ = clock_type::now();
  clock_type::time_point started_ = clock_type::now();
  std::optional<clock_type::time_point> connected_at_;
  bool handshake_limited_ = false;
  bool set_up_ = false;
  curl_off_t progress_received_ = 0;
  curl_off_t progress_sent_ = 0;
};

class transfer_body final : public byte_reader {
 public:
  explicit transfer_body(std::unique_ptr<transfer> t) : transfer_(std::move(t)) {}
  result<std::size_t> read(std::span<char> buffer) override { return transfer_->read(buffer); }

 private:
  std::unique_ptr<transfer> transfer_;
};

class curl_http_client final : public http_client {
 public:
  explicit curl_http_client(const platform::wait_limits& limits) : limits_(limits) {}

  result<http_response> send(const http_request& request, const std::optional<std::string>& proxy) override {
    // libcurl is loaded, and the connection cache made, by the first request.
    if (pool_ == nullptr) {
      TRY_ASSIGN(const curl_library* curl, load_curl_library());
      pool_ = std::make_shared<connection_pool>(*curl);
    }
    auto t = std::make_unique<transfer>(pool_, limits_);
    TRY(t->start(request, proxy));
    TRY(t->wait_for_headers());
    http_response response;
    response.status = t->status_code();
    response.headers = t->take_headers();
    response.body = std::make_unique<transfer_body>(std::move(t));
    return response;
  }

 private:
  std::shared_ptr<connection_pool> pool_;
  platform::wait_limits limits_;
};

}  // namespace

std::unique_ptr<http_client> make_http_client(const platform::wait_limits& limits) {
  return std::make_unique<curl_http_client>(limits);
}

}  // namespace pull
