// One SSH connection (RFC 4253, RFC 4254): the handshake up to the first
// keys, then a reader task that takes every packet from the server. It runs
// the key exchanges the server starts (and those the traffic limits call
// for), refuses the server's global requests and channel opens, hands
// channel messages to the session channel and everything else to the one
// caller waiting for a reply.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "platform/tcp_connection.hpp"
#include "remote/ssh/algorithm_negotiation.hpp"
#include "remote/ssh/host_key_check.hpp"
#include "remote/ssh/packet_stream.hpp"
#include "remote/ssh/rekey_limits.hpp"

namespace pull::ssh {

class session_channel;

class ssh_connection {
 public:
  // Exchanges identifications and keys over the TCP connection and starts
  // the reader task. The host key is checked by `check` with the dialled
  // address.
  static result<std::unique_ptr<ssh_connection>> establish(std::unique_ptr<platform::tcp_connection> tcp,
                                                           std::string dial_address, host_key_check check,
                                                           rekey_limits limits = {});
  ~ssh_connection();
  ssh_connection(const ssh_connection&) = delete;
  ssh_connection& operator=(const ssh_connection&) = delete;

  // Sends a message; waits while a key exchange runs.
  status send(std::string_view payload);
  // The next message that is a reply to the caller (authentication and
  // service messages); banners included.
  result<std::string> receive();

  const std::string& session_id() const { return session_id_; }
  // The public-key algorithms that the server's extension information
  // names in "server-sig-algs" (RFC 8308): empty when it sent none. Its
  // information after the first keys comes before any reply to the caller.
  std::vector<std::string> server_signature_algorithms();

  // The channel that gets the channel messages; the connection does not own it.
  void attach(session_channel* channel);

  // Ends the TCP connection without a disconnect message and waits for the
  // reader task.
  status close();

 private:
  ssh_connection(std::unique_ptr<platform::tcp_connection> tcp, std::string dial_address, host_key_check check,
                 rekey_limits limits);

  status handshake();
  // One key exchange, the server's offer given; runs on the thread that
  // reads packets.
  status run_key_exchange(std::string_view server_kexinit);
  // Sends our offer when it has not gone out yet, under the write lock.
  status send_kexinit_locked();
  // The next packet, which may not be empty; DISCONNECT fails.
  result<std::string_view> read_message();
  // The next packet that is not IGNORE or DEBUG; DISCONNECT fails.
  result<std::string_view> read_significant();
  // The key exchange's next message, which must be of the expected type;
  // `strict`: the first exchange under strict key exchange, when no other
  // message may come between, IGNORE and DEBUG included.
  result<std::string_view> read_kex_message(std::uint8_t expected, bool strict);
  // Keeps what the server's SSH_MSG_EXT_INFO says of "server-sig-algs".
  status take_extensions(std::string_view payload);
  void read_loop();
  status dispatch(std::string_view payload);
  void fail_all(const error& e);
  // Sends an answer from the reader task: held back while a key exchange
  // runs, since only the reader task can finish it.
  status send_from_reader(std::string payload);
  bool traffic_needs_rekey(const traffic_count& count, bool chacha) const;

  std::unique_ptr<platform::tcp_connection> tcp_;
  std::string dial_address_;
  host_key_check check_;
  rekey_limits limits_;
  packet_stream stream_;
  std::string client_identification_;
  std::string server_identification_;
  std::string session_id_;
  bool read_chacha_ = false;
  bool write_chacha_ = false;
  // Agreed in the first key exchange: sequence numbers start again at 0
  // with each NEWKEYS.
  bool strict_kex_ = false;

  // Writing: one packet at a time. While a key exchange runs, only its own
  // messages go out.
  std::mutex write_mutex_;
  std::condition_variable kex_done_;
  bool kex_in_progress_ = false;
  std::string our_kexinit_;  // sent and not yet answered by new keys
  std::optional<error> write_failure_;
  std::vector<std::string> deferred_;

  // Replies for the caller, and the connection's end.
  std::mutex state_mutex_;
  std::condition_variable replies_ready_;
  std::deque<std::string> replies_;
  std::optional<error> failure_;
  session_channel* channel_ = nullptr;
  std::vector<std::string> server_signature_algorithms_;

  std::jthread reader_;
  bool closed_ = false;
};

}  // namespace pull::ssh
