// SSH message numbers (RFC 4250 section 4.1), and the faults of a message
// whose number is not the one awaited.
#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace pull::ssh::msg {

inline constexpr std::uint8_t disconnect = 1;
inline constexpr std::uint8_t ignore = 2;
inline constexpr std::uint8_t unimplemented = 3;
inline constexpr std::uint8_t debug = 4;
inline constexpr std::uint8_t service_request = 5;
inline constexpr std::uint8_t service_accept = 6;
inline constexpr std::uint8_t ext_info = 7;  // RFC 8308
inline constexpr std::uint8_t kexinit = 20;
inline constexpr std::uint8_t newkeys = 21;
inline constexpr std::uint8_t kex_init = 30;   // KEXDH_INIT, KEX_ECDH_INIT
inline constexpr std::uint8_t kex_reply = 31;  // KEXDH_REPLY, KEX_ECDH_REPLY
inline constexpr std::uint8_t userauth_request = 50;
inline constexpr std::uint8_t userauth_failure = 51;
inline constexpr std::uint8_t userauth_success = 52;
inline constexpr std::uint8_t userauth_banner = 53;
inline constexpr std::uint8_t userauth_pk_ok = 60;
inline constexpr std::uint8_t global_request = 80;
inline constexpr std::uint8_t request_success = 81;
inline constexpr std::uint8_t request_failure = 82;
inline constexpr std::uint8_t channel_open = 90;
inline constexpr std::uint8_t channel_open_confirmation = 91;
inline constexpr std::uint8_t channel_open_failure = 92;
inline constexpr std::uint8_t channel_window_adjust = 93;
inline constexpr std::uint8_t channel_data = 94;
inline constexpr std::uint8_t channel_extended_data = 95;
inline constexpr std::uint8_t channel_eof = 96;
inline constexpr std::uint8_t channel_close = 97;
inline constexpr std::uint8_t channel_request = 98;
inline constexpr std::uint8_t channel_success = 99;
inline constexpr std::uint8_t channel_failure = 100;

}  // namespace pull::ssh::msg

namespace pull::ssh {

// "ssh: unexpected message type %d (expected %d)".
error unexpected_message(int got, int expected);
// "ssh: unexpected channel message type %d": a channel message with no
// channel open, or one the channel has no use for.
error unexpected_channel_message(int type);

}  // namespace pull::ssh
