// IP addresses in text: IPv4 dotted decimal and IPv6 (RFC 4291), held in
// the 16-byte form, an IPv4 address as its IPv4-mapped IPv6 address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pull {

struct ip_address {
  std::array<std::uint8_t, 16> bytes{};
  // True for an IPv4 address, also when written in its IPv6-mapped form.
  bool is_ipv4() const;
  bool operator==(const ip_address&) const = default;
};

// Nothing when the text is not an address (no zone, no brackets).
std::optional<ip_address> parse_ip_address(std::string_view text);

// Dotted decimal for IPv4, the shortest IPv6 form (RFC 5952) otherwise.
std::string ip_address_text(const ip_address& ip);

// A network in CIDR form, "address/bits".
struct ip_network {
  ip_address base;
  int prefix_bits = 0;  // of the 16-byte form
  bool contains(const ip_address& ip) const;
};

std::optional<ip_network> parse_ip_network(std::string_view text);

}  // namespace pull
