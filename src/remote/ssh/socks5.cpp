/*
 * Speaks the client side of SOCKS 5. socks5_connect dials the proxy and calls socks5_negotiate on
 * that connection. The negotiation runs in order: the greeting, then the user name and password
 * exchange if the proxy picks it, then the CONNECT request and its reply. The connection is then
 * handed back to carry the destination's bytes. split_address parses the destination's "host:port"
 * and reports a bad port in the wording of strconv.Atoi.
 */
#include "remote/ssh/socks5.hpp"

#include <array>
#include <limits>

#include "base/format.hpp"

#include "remote/ip_address.hpp"
#include "remote/ssh/split_host_port.hpp"
#include "remote/ssh/tcp_dial.hpp"

namespace pull::ssh {

namespace {

constexpr std::uint8_t version5 = 5;
constexpr std::uint8_t method_none = 0;
constexpr std::uint8_t method_password = 2;
constexpr std::uint8_t method_no_acceptable = 255;
constexpr std::uint8_t password_version = 1;
constexpr std::uint8_t command_connect = 1;
constexpr std::uint8_t address_ipv4 = 1;
constexpr std::uint8_t address_name = 3;
constexpr std::uint8_t address_ipv6 = 4;

struct host_and_port {
  std::string host;
  int port = 0;
};

// The host and the port of "host:port"; the port is a decimal number with an
// optional sign, from 1 to 65535.
result<host_and_port> split_address(std::string_view address) {
  auto split = split_host_port(address);
  if (!split) return fail(split.error());
  std::string host = split->first;
  // The port text is checked by hand below, so any failure message can quote it as given.
  const std::string text = split->second;
  const auto invalid = [&](std::string_view why) {
    return fail("strconv.Atoi: parsing " + quote(text) + ": " + std::string(why));
  };
  std::size_t i = 0;
  bool negative = false;
  // One leading sign is allowed, so "+22" is accepted.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  const auto syntax_fault = [&] { return invalid("invalid syntax"); };
  // An empty text, or one that is only a sign, is a syntax fault.
  if (i == text.size()) return syntax_fault();
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return syntax_fault();
    const int digit = text[i] - '0';
    // Overflow is tested before multiplying: value must not exceed (max − digit) / 10. A 20-digit
    // port fails here as "value out of range" and never reaches the port range check.
    if (value > (std::numeric_limits<long long>::max() - digit) / 10) return invalid("value out of range");
    value = value * 10 + digit;
  }
  // The sign is applied before the range check, so "-22" and "0" both fail with "port number out
  // of range".
  if (negative) value = -value;
  if (value < 1 || value > 0xffff) return fail("port number out of range " + text);
  return host_and_port{std::move(host), static_cast<int>(value)};
}

// An address as the failure text shows it: an IP address in its usual form.
std::string shown(const host_and_port& a) {
  std::string host = a.host;
  // A host that parses as an IP address is shown in its canonical text; a name is shown as given.
  if (const auto ip = parse_ip_address(a.host)) host = ip_address_text(*ip);
  return join_host_port(host, std::to_string(a.port));
}

std::uint8_t byte_at(const std::array<char, 4>& b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

status authenticate(byte_reader& in, byte_writer& out, const socks5_credentials& credentials) {
  const auto& [user, password] = credentials;
  // RFC 1929 gives each field one length byte, so both must be 1 to 255 bytes long.
  if (user.empty() || user.size() > 255 || password.empty() || password.size() > 255) {
    return fail("invalid username/password");
  }
  std::string request;
  request.push_back(static_cast<char>(password_version));
  request.push_back(static_cast<char>(user.size()));
  request += user;
  request.push_back(static_cast<char>(password.size()));
  request += password;
  TRY(out.write(request));
  std::array<char, 4> b{};
  // The reply is two bytes: the version, then a status where 0 means success. Only the first two
  // bytes of the buffer are used.
  TRY(read_full(in, std::span(b).first(2)));
  if (byte_at(b, 0) != password_version) return fail("invalid username/password version");
  if (byte_at(b, 1) != 0) return fail("username/password authentication failed");
  return {};
}

// The reply codes of RFC 1928; an unknown code is shown by its number.
std::string reply_name(std::uint8_t code) {
  switch (code) {
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "unknown code: " + std::to_string(code);
  }
}

error unexpected_version(std::uint8_t version) {
  return error("unexpected protocol version " + std::to_string(version));
}

}  // namespace

status socks5_negotiate(byte_reader& in, byte_writer& out, const socks5_proxy& proxy, std::string_view destination) {
  // The destination is parsed before anything is sent, so a bad address fails without talking to
  // the proxy.
  TRY_ASSIGN(const host_and_port target, split_address(destination));
  std::string greeting;
  greeting.push_back(static_cast<char>(version5));
  if (proxy.credentials) {
    // The greeting is the version, the number of methods offered, then the methods.
    greeting += {static_cast<char>(2), static_cast<char>(method_none), static_cast<char>(method_password)};
  } else {
    greeting += {static_cast<char>(1), static_cast<char>(method_none)};
  }
  TRY(out.write(greeting));
  std::array<char, 4> b{};
  TRY(read_full(in, std::span(b).first(2)));
  if (byte_at(b, 0) != version5) return fail(unexpected_version(byte_at(b, 0)));
  const std::uint8_t method = byte_at(b, 1);
  if (method == method_no_acceptable) return fail("no acceptable authentication methods");
  if (proxy.credentials) {
    // With credentials, method 2 runs the password exchange, method 0 needs nothing, and any other
    // method fails.
    if (method == method_password) {
      TRY(authenticate(in, out, *proxy.credentials));
    } else if (method != method_none) {
      return fail("unsupported authentication method " + std::to_string(method));
    }
  }

  // The request is the version, CONNECT and a zero reserved byte, then the address type, the
  // address and the port.
  std::string request{static_cast<char>(version5), static_cast<char>(command_connect), 0};
  if (const auto ip = parse_ip_address(target.host)) {
    const std::size_t from = ip->is_ipv4() ? 12 : 0;
    request.push_back(static_cast<char>(ip->is_ipv4() ? address_ipv4 : address_ipv6));
    for (std::size_t i = from; i < 16; ++i) request.push_back(static_cast<char>(ip->bytes[i]));
  } else {
    // A name's length goes in a single byte.
    if (target.host.size() > 255) return fail("FQDN too long");
    request.push_back(static_cast<char>(address_name));
    request.push_back(static_cast<char>(target.host.size()));
    request += target.host;
  }
  // The port is sent big-endian: 8080 is 0x1F90, which sends 0x1F then 0x90.
  request.push_back(static_cast<char>(target.port >> 8));
  request.push_back(static_cast<char>(target.port & 0xff));
  TRY(out.write(request));

  // This fills all four bytes of b: version, reply code, reserved byte and address type.
  TRY(read_full(in, b));
  if (byte_at(b, 0) != version5) return fail(unexpected_version(byte_at(b, 0)));
  if (byte_at(b, 1) != 0) return fail("unknown error " + reply_name(byte_at(b, 1)));
  if (byte_at(b, 2) != 0) return fail("non-zero reserved field");
  // The bound address and port: read, and not used. Its length is at most
  // 255 + 2 bytes, whatever the proxy sends.
  std::size_t length = 2;
  switch (byte_at(b, 3)) {
    case address_ipv4: length += 4; break;
    case address_ipv6: length += 16; break;
    case address_name: {
      std::array<char, 1> n{};
      TRY(read_full(in, n));
      length += static_cast<unsigned char>(n[0]);
      break;
    }
    default: return fail("unknown address type " + std::to_string(byte_at(b, 3)));
  }
  // The buffer has room for the largest bound address: 255 name bytes plus 2 port bytes.
  std::array<char, 257> bound{};
  TRY(read_full(in, std::span(bound).first(length)));
  return {};
}

result<std::unique_ptr<platform::tcp_connection>> socks5_connect(const socks5_proxy& proxy,
                                                                 std::string_view destination,
                                                                 const platform::wait_limits& limits) {
  // If either address fails to parse, the message drops the "proxy->destination" part and keeps
  // the cause.
  const auto wrap = [&](const error& cause) {
    auto from = split_address(proxy.address);
    auto to = split_address(destination);
    if (!from || !to) return error::wrap("socks connect tcp", cause);
    return error::wrap("socks connect tcp " + shown(*from) + "->" + shown(*to), cause);
  };
  auto connection = tcp_dial(proxy.address, limits);
  if (!connection) return fail(wrap(connection.error()));
  // The proxy's answers are part of connecting, and wait at most as long.
  (*connection)->set_stall_limit(limits.connect);
  if (auto negotiated = socks5_negotiate(**connection, **connection, proxy, destination); !negotiated) {
    (void)(*connection)->close();
    return fail(wrap(negotiated.error()));
  }
  (*connection)->set_stall_limit(limits.stall);
  return connection;
}

}  // namespace pull::ssh
