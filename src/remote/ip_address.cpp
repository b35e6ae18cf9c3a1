/*
 * Parses and prints IP addresses held as 16 bytes, with an IPv4 address stored in the IPv4-mapped
 * form (::ffff:a.b.c.d) so that both kinds compare and match networks the same way. A network is
 * an address with a prefix length in bits over those 16 bytes; an IPv4 prefix is shifted by 96 to
 * count in that form. Printing gives dotted decimal for mapped addresses and compressed lower-case
 * hex for the rest.
 */
#include "remote/ip_address.hpp"

#include <vector>

namespace pull {

namespace {

constexpr std::array<std::uint8_t, 12> v4_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four decimal parts of at most 255, no leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + (text[digits] - '0');
      // Fails as soon as a fourth digit or a value over 255 appears, so "256" and "1234" are both
      // rejected.
      if (++digits > 3 || value > 255) return std::nullopt;
    }
    // "0" is accepted, but "01" is not.
    if (digits == 0 || (digits > 1 && text.front() == '0')) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

// Fills 16-bit groups from the left while noting where "::" stood, then moves the bytes after that
// point to the end, leaving zeros in the gap.
std::optional<ip_address> parse_ipv6(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  std::size_t filled = 0;
  std::optional<std::size_t> gap;
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    if (filled == 16) return std::nullopt;
    // An IPv4 address may end the text.
    if (const auto dot = text.find('.'); dot != std::string_view::npos && text.find(':') == std::string_view::npos) {
      if (filled > 12) return std::nullopt;
      const auto v4 = parse_ipv4(text);
      if (!v4) return std::nullopt;
      for (const auto b : *v4) out[filled++] = b;
      text = {};
      break;
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && hex_value(text[digits]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(text[digits]));
      if (++digits > 4) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    out[filled++] = static_cast<std::uint8_t>(value >> 8);
    out[filled++] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text.front() != ':') return std::nullopt;
    text.remove_prefix(1);
    // A second colon marks the gap and a second gap is rejected; a single colon ending the text is
    // rejected, while "1::" ends with an empty remainder and is accepted.
    if (!text.empty() && text.front() == ':') {
      if (gap) return std::nullopt;
      gap = filled;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;
    }
  }
  if (gap) {
    // With a gap, all 16 bytes already filled is rejected, because "::" must stand for at least
    // one zero group.
    if (filled == 16) return std::nullopt;
    const std::size_t shift = 16 - filled;
    // Example: "1::2" fills bytes 0 to 3 with the gap at 2 and a shift of 12. Bytes 2 and 3 move
    // to 14 and 15, and bytes 2 to 13 become zero.
    for (std::size_t i = filled; i-- > *gap;) out[i + shift] = out[i];
    for (std::size_t i = *gap; i < *gap + shift; ++i) out[i] = 0;
  } else if (filled != 16) {
    return std::nullopt;
  }
  return ip_address{out};
}

}  // namespace

bool ip_address::is_ipv4() const {
  for (std::size_t i = 0; i < v4_prefix.size(); ++i) {
    if (bytes[i] != v4_prefix[i]) return false;
  }
  return true;
}

std::optional<ip_address> parse_ip_address(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    const auto v4 = parse_ipv4(text);
    if (!v4) return std::nullopt;
    ip_address ip;
    for (std::size_t i = 0; i < 12; ++i) ip.bytes[i] = v4_prefix[i];
    for (std::size_t i = 0; i < 4; ++i) ip.bytes[12 + i] = (*v4)[i];
    return ip;
  }
  return parse_ipv6(text);
}

std::string ip_address_text(const ip_address& ip) {
  if (ip.is_ipv4()) {
    return std::to_string(ip.bytes[12]) + "." + std::to_string(ip.bytes[13]) + "." + std::to_string(ip.bytes[14]) +
           "." + std::to_string(ip.bytes[15]);
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{ip.bytes[2 * i]} << 8) | ip.bytes[2 * i + 1];
  // The longest run of two or more zero groups, the first of equal ones.
  std::size_t best_start = 8, best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i >= 2 && j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    // best_start stays 8 when there is no run and so never matches. After "::" no extra colon is
    // added, so "2001:db8:0:0:0:0:0:1" prints as "2001:db8::1" and all zeros print as "::".
    if (i == best_start) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::string group;
    unsigned v = groups[i];
    // Writes hex digits without leading zeros; the do-while still writes "0" for a zero group.
    do {
      group.insert(group.begin(), digits[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += group;
  }
  return out;
}

// Compares the first prefix_bits bits, most significant bit of each byte first.
bool ip_network::contains(const ip_address& ip) const {
  for (int bit = 0; bit < prefix_bits; ++bit) {
    const auto byte = static_cast<std::size_t>(bit / 8);
    const int mask = 0x80 >> (bit % 8);
    if ((ip.bytes[byte] & mask) != (base.bytes[byte] & mask)) return false;
  }
  return true;
}

std::optional<ip_network> parse_ip_network(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, slash);
  const std::string_view bits = text.substr(slash + 1);
  const auto ip = parse_ip_address(address);
  if (!ip || bits.empty() || bits.size() > 3) return std::nullopt;
  int n = 0;
  for (const char c : bits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // "/0" is accepted, but "/08" is not.
  if (bits.size() > 1 && bits.front() == '0') return std::nullopt;
  const bool v4 = address.find(':') == std::string_view::npos;
  if (n > (v4 ? 32 : 128)) return std::nullopt;
  return ip_network{*ip, v4 ? n + 96 : n};
}

}  // namespace pull
