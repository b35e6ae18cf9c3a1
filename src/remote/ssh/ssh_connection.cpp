/*
 * Runs one SSH client connection over a TCP connection. `establish` exchanges identifications and
 * completes the first key exchange on the caller's thread, then starts a reader thread that loops
 * over `read_significant` and `dispatch`: it runs later key exchanges, answers or refuses server
 * requests, hands channel messages to the attached `session_channel` and queues replies for
 * `receive`. `write_mutex_` serializes writes and guards the key-exchange state, so `send` waits
 * on `kex_done_` while an exchange runs and the reader's own answers are deferred. `state_mutex_`
 * guards the reply queue, the channel pointer, the first failure and the server's signature
 * algorithms. `fail_all` records the first error on both sides and wakes every waiter.
 */
#include "remote/ssh/ssh_connection.hpp"

#include "base/format.hpp"
#include "base/thread_start.hpp"
#include "remote/ssh/key_exchange.hpp"
#include "remote/ssh/messages.hpp"
#include "remote/ssh/packet_cipher.hpp"
#include "remote/ssh/public_key.hpp"
#include "remote/ssh/session_channel.hpp"
#include "remote/ssh/signature_check.hpp"
#include "remote/ssh/wire.hpp"

namespace pull::ssh {

namespace {

constexpr std::string_view identification = "SSH-2.0-pull_1.0";

error malformed_extensions() { return malformed_message("extension information"); }

// "ssh: disconnect, reason %d: %s" for the server's DISCONNECT message.
error disconnect_failure(std::string_view payload) {
  // Skips the type byte. A failed reason read is carried into `text`, so the one check covers both
  // fields.
  wire_reader in(payload.substr(1));
  auto reason = in.uint32();
  auto text = reason ? in.string() : fail(reason.error());
  if (!text) return malformed_message("disconnect message");
  return error(format("ssh: disconnect, reason %d: %s", {static_cast<unsigned>(*reason), *text}));
}

// The server's host key and its signature of the exchange hash.
status verify_host_key(const kex_outcome& outcome, const std::string& algorithm) {
  // The key's type must be the one the agreed host-key algorithm implies, and the signature's
  // format must equal that algorithm's underlying name; only then is the signature over the
  // exchange hash checked.
  TRY_ASSIGN(const public_key key, parse_public_key(outcome.host_key_blob));
  if (key.type != key_type_of_algorithm(algorithm)) {
    return fail("ssh: host key of type " + key.type + " does not suit the agreed algorithm " + algorithm);
  }
  TRY_ASSIGN(const signature sig, parse_signature(outcome.signature_blob));
  const std::string expected = underlying_algorithm(algorithm);
  if (sig.format != expected) {
    return fail(format("ssh: invalid signature algorithm %q, expected %q", {sig.format, expected}));
  }
  return verify_signature(key, outcome.exchange_hash, sig);
}

}  // namespace

// `stream_` reads and writes through `*tcp_`, which works because `tcp_` is declared, and so
// initialized, before `stream_`.
ssh_connection::ssh_connection(std::unique_ptr<platform::tcp_connection> tcp, std::string dial_address,
                               host_key_check check, rekey_limits limits)
    : tcp_(std::move(tcp)), dial_address_(std::move(dial_address)), check_(std::move(check)), limits_(limits),
      stream_(*tcp_, *tcp_) {}

// The result of `close` is dropped, since a destructor cannot report it; `close` joins the reader
// thread, which holds a raw pointer to this object.
ssh_connection::~ssh_connection() { (void)close(); }

result<std::unique_ptr<ssh_connection>> ssh_connection::establish(std::unique_ptr<platform::tcp_connection> tcp,
                                                                  std::string dial_address, host_key_check check,
                                                                  rekey_limits limits) {
  std::unique_ptr<ssh_connection> c(
      new ssh_connection(std::move(tcp), std::move(dial_address), std::move(check), limits));
  // The handshake runs before the reader thread exists, so the first exchange reads packets
  // without competing with it. On failure `c` is destroyed and `close` shuts the socket; no thread
  // needs joining.
  TRY(c->handshake());
  // The thread gets a raw pointer; the object must outlive it, which `close` ensures by joining
  // before the socket is closed.
  TRY_ASSIGN(c->reader_, start_thread("SSH packet reader", [raw = c.get()] { raw->read_loop(); }));
  return c;
}

status ssh_connection::handshake() {
  client_identification_ = std::string(identification);
  TRY(stream_.write_identification(client_identification_));
  TRY_ASSIGN(server_identification_, stream_.read_identification());
  // Our offer goes out at once; a server may wait for it before sending its own.
  {
    const std::lock_guard<std::mutex> hold(write_mutex_);
    TRY(send_kexinit_locked());
  }
  TRY_ASSIGN(const std::string_view first, stream_.read_packet());
  if (first.empty() || static_cast<std::uint8_t>(first[0]) != msg::kexinit) {
    return fail("ssh: first packet should be msgKexInit");
  }
  // A copy is taken because the view points into the stream's buffer, which the next read reuses.
  return run_key_exchange(std::string(first));
}

// The caller must hold `write_mutex_`. `kex_in_progress_` is set even when our offer already went
// out, so a second call within one exchange (the handshake, then `run_key_exchange`) sends nothing
// twice.
status ssh_connection::send_kexinit_locked() {
  kex_in_progress_ = true;
  if (!our_kexinit_.empty()) return {};
  // The markers of extension information and strict key exchange count in
  // the first exchange only, and go out only in it.
  our_kexinit_ = encode_kexinit(session_id_.empty() ? client_kexinit_offer() : client_offer());
  return stream_.write_packet(our_kexinit_);
}

result<std::string_view> ssh_connection::read_kex_message(std::uint8_t expected, bool strict) {
  if (!strict) {
    TRY_ASSIGN(const std::string_view payload, read_significant());
    // `read_significant` goes through `read_message`, which rejects empty packets, so `payload[0]`
    // exists.
    const auto type = static_cast<std::uint8_t>(payload[0]);
    if (type != expected) return fail(unexpected_message(type, expected));
    return payload;
  }
  // Nothing but the exchange's own messages, not even IGNORE or DEBUG: a
  // message slipped in before the keys are new would shift the sequence
  // numbers that the keys' MACs cover.
  TRY_ASSIGN(const std::string_view payload, read_message());
  const auto type = static_cast<std::uint8_t>(payload[0]);
  if (type != expected) {
    return fail(format("ssh: strict key exchange: unexpected message type %d during the initial key exchange",
                       {static_cast<int>(type)}));
  }
  return payload;
}

result<std::string_view> ssh_connection::read_message() {
  TRY_ASSIGN(const std::string_view payload, stream_.read_packet());
  if (payload.empty()) return fail(malformed_message("packet"));
  // A DISCONNECT ends reading with the server's reason rather than being passed to a caller.
  if (static_cast<std::uint8_t>(payload[0]) == msg::disconnect) return fail(disconnect_failure(payload));
  return payload;
}

result<std::string_view> ssh_connection::read_significant() {
  for (;;) {
    TRY_ASSIGN(const std::string_view payload, read_message());
    const auto type = static_cast<std::uint8_t>(payload[0]);
    if (type == msg::ignore || type == msg::debug) continue;
    return payload;
  }
}

status ssh_connection::run_key_exchange(std::string_view server_kexinit) {
  {
    const std::lock_guard<std::mutex> hold(write_mutex_);
    // When the server started this exchange our offer goes out now; when we started it, this only
    // reasserts `kex_in_progress_`.
    TRY(send_kexinit_locked());
  }
  TRY_ASSIGN(const kex_offer server_offer, decode_kexinit(server_kexinit));
  // Strict key exchange is agreed in the first exchange, for the life of the
  // connection; only that first exchange takes nothing else in between.
  const bool initial = session_id_.empty();
  if (initial) strict_kex_ = offers_strict_kex(server_offer);
  const bool strict_now = initial && strict_kex_;
  TRY_ASSIGN(const agreed_algorithms agreed, agree(client_offer(), server_offer));
  // A server that sent a guessed first exchange packet which does not match the agreed method has
  // that packet read and discarded.
  if (server_guess_is_wrong(client_offer(), server_offer)) TRY(stream_.read_packet());
  TRY_ASSIGN(const auto method, key_exchange_method::make(agreed.kex));
  {
    const std::lock_guard<std::mutex> hold(write_mutex_);
    TRY(stream_.write_packet(method->init_message()));
  }
  TRY_ASSIGN(const std::string_view reply, read_kex_message(msg::kex_reply, strict_now));
  kex_transcript transcript{client_identification_, server_identification_, our_kexinit_, std::string(server_kexinit)};
  TRY_ASSIGN(const kex_outcome outcome, method->finish(reply, transcript));
  TRY(verify_host_key(outcome, agreed.host_key));
  // Both address arguments are the dialled address.
  TRY(check_(dial_address_, dial_address_, outcome.host_key_blob));
  if (session_id_.empty()) session_id_ = outcome.exchange_hash;

  // The key letters follow RFC 4253: for the client-to-server direction 'A' gives the IV, 'A'+2 =
  // 'C' the cipher key and 'A'+4 = 'E' the MAC key; from 'B' the server-to-client direction gets
  // 'B', 'D' and 'F'.
  const auto keys = [&](const std::string& cipher, const std::string& mac, char iv_letter) {
    return packet_cipher::make(cipher, mac, derive_key(outcome, session_id_, iv_letter, cipher_iv_size(cipher)),
                               derive_key(outcome, session_id_, static_cast<char>(iv_letter + 2), cipher_key_size(cipher)),
                               derive_key(outcome, session_id_, static_cast<char>(iv_letter + 4),
                                          mac_key_size(cipher, mac)));
  };
  TRY_ASSIGN(auto outgoing, keys(agreed.cipher_client_to_server, agreed.mac_client_to_server, 'A'));
  TRY_ASSIGN(auto incoming, keys(agreed.cipher_server_to_client, agreed.mac_server_to_client, 'B'));
  {
    const std::lock_guard<std::mutex> hold(write_mutex_);
    // NEWKEYS goes out under the old keys, and the new write cipher is installed before the lock
    // is released, so nothing else can be written between the two. Clearing `our_kexinit_` lets a
    // later exchange send a fresh offer.
    TRY(stream_.write_packet(std::string(1, static_cast<char>(msg::newkeys))));
    stream_.set_write_cipher(std::move(outgoing), strict_kex_);
    write_chacha_ = is_chacha20(agreed.cipher_client_to_server);
    kex_in_progress_ = false;
    our_kexinit_.clear();
    // What the reader task had to answer while the exchange ran.
    for (const std::string& payload : deferred_) TRY(stream_.write_packet(payload));
    deferred_.clear();
  }
  // Wakes any `send` waiting for the exchange to end.
  kex_done_.notify_all();
  // The read cipher changes only after the server's NEWKEYS, the last packet under the old keys.
  TRY(read_kex_message(msg::newkeys, strict_now));
  stream_.set_read_cipher(std::move(incoming), strict_kex_);
  read_chacha_ = is_chacha20(agreed.cipher_server_to_client);
  return {};
}

bool ssh_connection::traffic_needs_rekey(const traffic_count& count, bool chacha) const {
  // Either limit is enough. With ChaCha20 the byte limit is `chacha_bytes`, otherwise `aes_bytes`,
  // so 10 packets and zero bytes still trigger a rekey when `packets` is 10.
  return count.packets >= limits_.packets || count.bytes >= (chacha ? limits_.chacha_bytes : limits_.aes_bytes);
}

status ssh_connection::send(std::string_view payload) {
  std::unique_lock<std::mutex> hold(write_mutex_);
  // Also wakes on a write failure, so a sender is not left waiting for an exchange that will never
  // finish.
  kex_done_.wait(hold, [&] { return !kex_in_progress_ || write_failure_; });
  if (write_failure_) return fail(*write_failure_);
  auto sent = stream_.write_packet(payload);
  if (!sent) {
    // Recorded so that every later `send` fails at once with the same error.
    write_failure_ = sent.error();
    return sent;
  }
  // The payload has already gone out; once the write counters reach a limit our offer starts a new
  // exchange, and further sends wait until the reader finishes it.
  if (our_kexinit_.empty() && traffic_needs_rekey(stream_.write_count(), write_chacha_)) {
    auto started = send_kexinit_locked();
    if (!started) write_failure_ = started.error();
    return started;
  }
  return {};
}

// Unlike `send` this never waits: the reader thread is the one that finishes an exchange, so
// waiting here would never end. Deferred answers are flushed with the new keys in
// `run_key_exchange`.
status ssh_connection::send_from_reader(std::string payload) {
  const std::lock_guard<std::mutex> hold(write_mutex_);
  if (write_failure_) return fail(*write_failure_);
  if (kex_in_progress_) {
    deferred_.push_back(std::move(payload));
    return {};
  }
  return stream_.write_packet(payload);
}

result<std::string> ssh_connection::receive() {
  std::unique_lock<std::mutex> hold(state_mutex_);
  // Queued replies are still handed out after the connection failed; the failure is returned only
  // once the queue is empty.
  replies_ready_.wait(hold, [&] { return !replies_.empty() || failure_; });
  if (!replies_.empty()) {
    std::string reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }
  return fail(*failure_);
}

void ssh_connection::attach(session_channel* channel) {
  const std::lock_guard<std::mutex> hold(state_mutex_);
  channel_ = channel;
  // A channel attached after the connection failed learns of it at once. Passing nullptr detaches.
  if (failure_ && channel_ != nullptr) channel_->fail_all(*failure_);
}

// The first error wins on each side. The write lock is released before the state lock is taken, so
// this path never holds both.
void ssh_connection::fail_all(const error& e) {
  {
    const std::lock_guard<std::mutex> hold(write_mutex_);
    if (!write_failure_) write_failure_ = e;
  }
  kex_done_.notify_all();
  const std::lock_guard<std::mutex> hold(state_mutex_);
  if (!failure_) failure_ = e;
  if (channel_ != nullptr) channel_->fail_all(*failure_);
  replies_ready_.notify_all();
}

// Ends only on a read or dispatch failure; `close` forces one by shutting the socket down.
void ssh_connection::read_loop() {
  for (;;) {
    auto payload = read_significant();
    if (!payload) {
      fail_all(payload.error());
      return;
    }
    auto handled = dispatch(*payload);
    if (!handled) {
      fail_all(handled.error());
      return;
    }
    // The read side can also trigger a rekey; our offer goes out only when none is outstanding and
    // writing has not failed.
    if (traffic_needs_rekey(stream_.read_count(), read_chacha_)) {
      const std::lock_guard<std::mutex> hold(write_mutex_);
      if (our_kexinit_.empty() && !write_failure_) {
        auto started = send_kexinit_locked();
        if (!started) write_failure_ = started.error();
      }
    }
  }
}

status ssh_connection::dispatch(std::string_view payload) {
  // Non-empty, since it came through `read_message`.
  const auto type = static_cast<std::uint8_t>(payload[0]);
  wire_reader in(payload.substr(1));
  switch (type) {
    case msg::unimplemented:
      return {};
    case msg::ext_info:
      return take_extensions(payload);
    case msg::kexinit:
      // The server started a key exchange; it runs entirely on this thread, which is why nothing
      // else is read until it ends.
      return run_key_exchange(std::string(payload));
    case msg::global_request: {
      auto name = in.string();
      auto want_reply = name ? in.boolean() : fail(name.error());
      if (!want_reply) return fail(malformed_message("global request"));
      // Every global request is refused, but an answer goes out only when the server asks for one.
      if (*want_reply) return send_from_reader(std::string(1, static_cast<char>(msg::request_failure)));
      return {};
    }
    case msg::channel_open: {
      auto channel_type = in.string();
      auto sender = channel_type ? in.uint32() : fail(channel_type.error());
      if (!sender) return fail(malformed_message("channel open request"));
      wire_writer refusal;
      // Reason code 3, which RFC 4254 defines as unknown channel type, followed by the description
      // and an empty language tag.
      refusal.byte(msg::channel_open_failure).uint32(*sender).uint32(3);
      refusal.string(format("unknown channel type: %v", {*channel_type})).string("");
      return send_from_reader(refusal.take());
    }
    default:
      break;
  }
  if (type >= msg::channel_open_confirmation && type <= msg::channel_failure) {
    std::optional<std::string> answer;
    {
      // Held while the channel takes the message, so that it cannot go away meanwhile.
      const std::lock_guard<std::mutex> hold(state_mutex_);
      // A channel message arriving before any channel is attached ends the connection.
      if (channel_ == nullptr) return fail(unexpected_channel_message(type));
      TRY_ASSIGN(answer, channel_->handle(payload));
    }
    // The answer is sent after the state lock is released, so the write lock is not taken while
    // the state lock is held.
    if (answer) return send_from_reader(*answer);
    return {};
  }
  if ((type >= msg::service_request && type <= msg::service_accept) ||
      (type >= msg::userauth_request && type <= 79) || type == msg::request_success || type == msg::request_failure) {
    const std::lock_guard<std::mutex> hold(state_mutex_);
    // Authentication and service replies, plus global request results, go to whoever waits in
    // `receive`, in arrival order.
    replies_.emplace_back(payload);
    replies_ready_.notify_all();
    return {};
  }
  // Anything else gets the answer RFC 4253 gives unknown messages.
  wire_writer answer;
  // The sequence number is that of the packet just read, which is the unknown one.
  answer.byte(msg::unimplemented).uint32(stream_.last_read_sequence());
  return send_from_reader(answer.take());
}

status ssh_connection::take_extensions(std::string_view payload) {
  wire_reader in(payload.substr(1));
  auto count = in.uint32();
  if (!count) return fail(malformed_extensions());
  // Each entry is a name and a value string; a truncated pair makes the whole message malformed.
  // Names other than "server-sig-algs" are skipped, and a repeated one replaces the earlier list.
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto name = in.string();
    auto value = name ? in.string() : name;
    if (!value) return fail(malformed_extensions());
    if (*name != "server-sig-algs") continue;
    // Locked because `server_signature_algorithms` is read from the caller's thread while this
    // runs on the reader's.
    const std::lock_guard<std::mutex> hold(state_mutex_);
    server_signature_algorithms_ = split_name_list(*value);
  }
  return {};
}

std::vector<std::string> ssh_connection::server_signature_algorithms() {
  const std::lock_guard<std::mutex> hold(state_mutex_);
  return server_signature_algorithms_;
}

status ssh_connection::close() {
  // A second call does nothing, so both `ssh_command::close` and the destructor can call it.
  if (closed_) return {};
  closed_ = true;
  // Shutting down first unblocks the reader's pending read, so it fails, ends its loop and can be
  // joined.
  tcp_->shut_down();
  if (reader_.joinable()) reader_.join();
  auto closed = tcp_->close();
  // A close error saying the connection was already closed counts as success.
  if (!closed && closed.error().message().ends_with("use of closed network connection")) return {};
  return closed;
}

}  // namespace pull::ssh
