// Known-hosts files made with ssh-keygen (keys, hashed entries, host
// certificates) and lines written by hand for the malformed cases.
#include "remote/ssh/known_hosts.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/hmac_sha1.hpp"
#include "platform/file_system.hpp"
#include "remote/ssh/home_directory.hpp"
#include "remote/ssh/public_key.hpp"
#include "support/ssh_key_blobs.hpp"
#include "support/test_support.hpp"

namespace pull::ssh {
namespace {

using testing::read_file;
using testing::run;
using testing::temp_dir;
using testing::write_file;

// The second field of an OpenSSH public-key line: the key's Base64.
std::string key_field(const std::string& line) {
  // Takes the text between the first and second space; with no second space, substr gets npos as
  // its length and returns the rest of the line, so "ssh-ed25519 AAAA" gives "AAAA".
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  return line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Strips every trailing '\n' and '\r', so a file read back as "type key\r\n" compares as a bare
// line.
std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Keys made once for the whole suite.
class keys {
 public:
  // The function-local static builds the keys on first use only, so ssh-keygen runs once per
  // process for all six keys, and the directory lasts until the process ends.
  static keys& get() {
    static keys k;
    return k;
  }
  // "<type> <base64>" of a public key.
  std::string line(const std::string& name) const { return trim_line(read_file(dir_ / (name + ".pub"))); }
  // Decodes the Base64 field into the binary key blob that checks are given; the optional is
  // dereferenced without a test, so it relies on ssh-keygen having written a well-formed .pub
  // file.
  std::string blob(const std::string& name) const { return *decode_base64(key_field(line(name))); }
  std::string path(const std::string& name) const { return dir_ / name; }
  const temp_dir& dir() const { return dir_; }

  // A certificate of the host key signed by the CA: "<type> <base64>".
  std::string certificate(const std::vector<std::string>& options, const std::string& ca = "ca") {
    // The counter gives each certificate a fresh name, cert1, cert2 and so on, so a later call
    // never overwrites the files of an earlier one.
    const std::string name = "cert" + std::to_string(++certificates_);
    const std::string key = dir_ / name;
    // Every certificate is made for the "host" key, copied under the new name; ssh-keygen writes
    // the result to "<name>-cert.pub" beside it.
    write_file(key + ".pub", line("host") + "\n");
    // -s signs with the named CA's private key and -I sets the identity; the caller's options,
    // such as -h, -n, -z or -V, go before the key path, which ssh-keygen takes last.
    std::vector<std::string> argv{"ssh-keygen", "-q", "-s", path(ca), "-I", "test"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(key + ".pub");
    // EXPECT rather than ASSERT because this function returns a value; a failed run still marks
    // the test, and the read below then fails too.
    EXPECT_EQ(run(argv).exit_status, 0);
    return trim_line(read_file(key + "-cert.pub"));
  }

 private:
  keys() {
    // Two Ed25519 CA keys let a certificate be checked against a CA line holding a key other than
    // its signer's.
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"host", "ed25519"}, {"other", "ed25519"}, {"rsa", "rsa"}, {"ecdsa", "ecdsa"}, {"ca", "ed25519"}, {"ca2", "ed25519"}}) {
      // -N "" gives each key an empty passphrase, so ssh-keygen can sign with the CA keys later
      // without prompting.
      EXPECT_EQ(run({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "", "-f", dir_ / name}).exit_status, 0);
    }
  }
  temp_dir dir_;
  int certificates_ = 0;
};

std::span<const std::byte> bytes_of(const std::string& s) {
  // The span views the string's own bytes without a copy and is valid only while that string lives
  // and is not changed.
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// A verifier that takes every signature by the expected signer.
struct recording_verifier {
  std::string signer;
  int calls = 0;
  bool accept = true;
  // The lambda captures this, so the verifier must outlive every check that uses the function;
  // each call counts in calls.
  ssh_signature_verifier function() {
    return [this](std::span<const std::byte> key, std::span<const std::byte> data,
                  std::span<const std::byte> signature) -> status {
      ++calls;
      EXPECT_FALSE(data.empty());
      EXPECT_FALSE(signature.empty());
      // Accepts only when accept is set and the key handed over equals signer byte for byte; any
      // other signer, or a refusing verifier, returns "bad signature".
      if (!accept || std::string(reinterpret_cast<const char*>(key.data()), key.size()) != signer) {
        return fail("bad signature");
      }
      return {};
    };
  }
};

// TRY returns the add_known_hosts error at once; the text is always loaded under the name
// "known_hosts", which then appears in line errors.
result<known_hosts_database> database_of(const std::string& text) {
  known_hosts_database db;
  TRY(add_known_hosts(db, text, "known_hosts"));
  return db;
}

// Returns "ok", the check's error text, or a load error prefixed "load: ", so table rows compare
// plain strings; the verifier trusts only the "ca" key's signatures.
std::string check(const std::string& text, const std::string& dial, const std::string& key_blob,
                  const std::string& remote = "127.0.0.1:22") {
  auto db = database_of(text);
  if (!db) return "load: " + db.error().message();
  recording_verifier v{keys::get().blob("ca")};
  auto checked = known_hosts_check(*db, dial, remote, bytes_of(key_blob), v.function());
  return checked ? "ok" : checked.error().message();
}

// "|1|salt|hash" of a host's normal form.
std::string hashed(const std::string& normal_form) {
  // A fixed 20-byte salt makes the entry reproducible; the hash field is HMAC-SHA1 keyed by the
  // salt over the normal form, so "[example.com]:2222" must be hashed with its brackets and port.
  const std::string salt = "0123456789abcdefghij";
  return "|1|" + encode_base64(salt) + "|" + encode_base64(hmac_sha1(salt, normal_form));
}

TEST(KnownHostsLoad, MalformedLinesFailWithFileAndLine) {
  const std::string key = key_field(keys::get().line("host"));
  const std::string ecdsa = key_field(keys::get().line("ecdsa"));
  // The point's last byte changed: off the curve.
  std::string off_curve = *decode_base64(ecdsa);
  // Flipping the lowest bit of the last byte keeps the blob's length and layout, so only the
  // curve-point check can refuse it.
  off_curve.back() = static_cast<char>(off_curve.back() ^ 1);
  const std::string bad_point = encode_base64(off_curve);
  const struct {
    std::string line;
    std::string cause;
  } cases[] = {
      {"host", "knownhosts: missing host pattern"},
      {"@revoked", "knownhosts: missing host pattern"},
      {"@cert-authority host", "knownhosts: missing host pattern"},
      {"host ssh-ed25519", "knownhosts: missing key type pattern"},
      {"host ssh-ed25519 \t ", "knownhosts: missing key type pattern"},
      {"host ssh-ed25519 AAA!", "illegal base64 data at input byte 3"},
      {"host ssh-ed25519 AAAAC3", "illegal base64 data at input byte 4"},
      {"host ssh-ed25519 AAA=", "ssh: short read"},
      {"host ssh-foo " + encode_base64(std::string("\0\0\0\7ssh-foo", 11)), "ssh: unknown key algorithm: ssh-foo"},
      {"host ssh-ed25519 " + encode_base64(*decode_base64(key) + "x"), "ssh: trailing junk in public key"},
      {"host ssh-ed25519 " + encode_base64(std::string("\0\0\0\13ssh-ed25519\0\0\0\1x", 20)),
       "invalid size 1 for Ed25519 public key"},
      {"host ecdsa-sha2-nistp256 " + bad_point, "ssh: invalid curve point"},
      {"host ecdsa-sha2-nistp256 " + encode_base64(*decode_base64(ecdsa) + "x"), "ssh: trailing junk in public key"},
      {"|1|abc ssh-ed25519 " + key, "knownhosts: got 3 components, want 3"},
      {"|1|a|b|c ssh-ed25519 " + key, "knownhosts: got 5 components, want 3"},
      {"|2|" + encode_base64("salt") + "|" + encode_base64("hash") + " ssh-ed25519 " + key,
       "knownhosts: got hash type 2, must be '1'"},
      {"|1|!!|" + encode_base64("hash") + " ssh-ed25519 " + key, "illegal base64 data at input byte 0"},
      {"! ssh-ed25519 " + key, "knownhosts: negation without following hostname"},
      {"a,! ssh-ed25519 " + key, "knownhosts: negation without following hostname"},
      {"[host ssh-ed25519 " + key, "address [host: missing port in address"},
      {"[host:22 ssh-ed25519 " + key, "address [host:22: missing ']' in address"},
      {"[host] ssh-ed25519 " + key, "address [host]: missing port in address"},
      {"[host]x:22 ssh-ed25519 " + key, "address [host]x:22: missing port in address"},
      {"[a]:1:2 ssh-ed25519 " + key, "address [a]:1:2: too many colons in address"},
  };
  for (const auto& c : cases) {
    known_hosts_database db;
    const auto added = add_known_hosts(db, "# comment\n\n   \n" + c.line + "\nlater line\n", "dir/known_hosts");
    ASSERT_FALSE(added) << c.line;
    // The cause follows "knownhosts: ", the file name and the line number, and may itself begin
    // with "knownhosts: ".
    EXPECT_EQ(added.error().message(), "knownhosts: dir/known_hosts:4: " + c.cause) << c.line;
  }
}

// The key decoder's table: a line is read or refused with the decoder's text.
TEST(KnownHostsLoad, KeyBlobTable) {
  for (const auto& row : testing::key_blob_table()) {
    if (row.blob.empty()) continue;  // an empty key field is no key field
    known_hosts_database db;
    // A row without a type gets "x" so the line keeps its three fields; whether it loads depends
    // on the row's refusal.
    const auto added = add_known_hosts(db, "host.example " + (row.type.empty() ? "x" : row.type) + " " +
                                               encode_base64(row.blob) + "\n", "known_hosts");
    const std::string outcome = added ? "" : added.error().message();
    // An empty refusal means the line must load; otherwise the decoder's text must come back after
    // the file and line prefix.
    EXPECT_EQ(outcome, row.refusal.empty() ? "" : "knownhosts: known_hosts:1: " + row.refusal) << row.name;
    if (added) {
      ASSERT_EQ(db.entries.size(), 1u) << row.name;
      // A loaded line keeps the decoded blob as its key and must report the row's type.
      EXPECT_EQ(db.entries[0].key, row.blob) << row.name;
      EXPECT_EQ(db.entries[0].key_type, row.type) << row.name;
    }
  }
}

TEST(KnownHostsLoad, RevokedHostFieldIsNotRead) {
  const std::string key = key_field(keys::get().line("host"));
  // "|bad" alone would fail as a hashed host, yet the line loads: a @revoked line's host field is
  // not read, and its key goes only to revoked, never to entries.
  auto db = database_of("@revoked |bad ssh-ed25519 " + key + "\n");
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_TRUE(db->entries.empty());
  EXPECT_EQ(db->revoked.size(), 1u);
}

TEST(KnownHostsLoad, LineLengthLimit) {
  const std::string key = key_field(keys::get().line("host"));
  std::string line = "host ssh-ed25519 " + key + " ";
  std::string fits = line + std::string(65535 - line.size(), 'c');
  EXPECT_TRUE(database_of(fits + "\n"));
  auto too_long = database_of("\n" + fits + "c\n");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "knownhosts: known_hosts:2: line longer than 65536 bytes");
}

TEST(KnownHostsLoad, FilesInOrderAndFailures) {
  temp_dir dir;
  write_file(dir / "a", "a.example " + keys::get().line("host") + "\n");
  write_file(dir / "b", "\nb.example ssh-ed25519\n");
  auto one = load_known_hosts({dir / "a"});
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->entries.size(), 1u);
  EXPECT_EQ(one->entries[0].file, dir / "a");
  EXPECT_EQ(one->entries[0].line, 1);
  auto bad = load_known_hosts({dir / "a", dir / "b"});
  ASSERT_FALSE(bad);
  // The file-level error wraps the line error, so "knownhosts: " appears twice; the entries of a,
  // already loaded, do not save the load.
  EXPECT_EQ(bad.error().message(), "knownhosts: " + (dir / "b") + ":2: knownhosts: missing key type pattern");
  auto missing = load_known_hosts({dir / "a", dir / "none"});
  ASSERT_FALSE(missing);
  // A file that does not exist fails the whole load with its open error rather than being skipped.
  EXPECT_EQ(missing.error().message(), "open " + (dir / "none") + ": No such file or directory");
}

TEST(KnownHostsCheck, PlainKeys) {
  auto& k = keys::get();
  const std::string host = k.line("host");
  const std::string other = k.line("other");
  const std::string rsa = k.line("rsa");
  const std::string ecdsa = k.line("ecdsa");
  const std::string host_key = k.blob("host");
  // Rows show the matching rules: a plain host means port 22, matching is case-sensitive, a
  // negated pattern vetoes the line, for each key type only the first matching line counts, and a
  // revoked key wins over a match.
  const struct {
    std::string name;
    std::string file;
    std::string dial;
    std::string key;
    std::string outcome;
  } cases[] = {
      {"by name", "example.com " + host, "example.com:22", host_key, "ok"},
      {"one of a list", "a.example,example.com " + host, "example.com:22", host_key, "ok"},
      {"empty items skipped", ",,example.com, " + host, "example.com:22", host_key, "ok"},
      {"plain entry is port 22", "example.com " + host, "example.com:2222", host_key, "knownhosts: key is unknown"},
      {"bracketed port", "[example.com]:2222 " + host, "example.com:2222", host_key, "ok"},
      {"host:port without brackets", "example.com:2222 " + host, "example.com:2222", host_key, "ok"},
      {"bracketed port other port", "[example.com]:2222 " + host, "example.com:22", host_key, "knownhosts: key is unknown"},
      {"several colons is a host", "fe80::1 " + host, "[fe80::1]:22", host_key, "ok"},
      {"ipv6 bracketed", "[fe80::1]:2200 " + host, "[fe80::1]:2200", host_key, "ok"},
      {"case counts", "example.com " + host, "EXAMPLE.COM:22", host_key, "knownhosts: key is unknown"},
      {"trailing star needs a character", "example.com* " + host, "example.com:22", host_key, "knownhosts: key is unknown"},
      {"trailing star longer name", "example.com* " + host, "example.com.au:22", host_key, "ok"},
      {"star alone", "* " + host, "anything.example:22", host_key, "ok"},
      {"star inside matches nothing", "a*b " + host, "ab:22", host_key, "ok"},
      {"question one character", "exampl?.com " + host, "example.com:22", host_key, "ok"},
      // Many stars are matched in the time of the pattern's length times the
      // name's (they once took time exponential in their number).
      {"many stars no match", std::string(40, '*') + "x " + host, std::string(60, 'a') + ":22", host_key,
       "knownhosts: key is unknown"},
      {"many stars match", std::string(40, '*') + "x " + host, std::string(60, 'a') + "x:22", host_key, "ok"},
      {"question not zero", "exampl?.com " + host, "exampl.com:22", host_key, "knownhosts: key is unknown"},
      {"negated", "*.example.com,!bad.example.com " + host, "bad.example.com:22", host_key, "knownhosts: key is unknown"},
      {"negated others", "*.example.com,!bad.example.com " + host, "good.example.com:22", host_key, "ok"},
      {"negated only", "!bad.example.com " + host, "good.example.com:22", host_key, "knownhosts: key is unknown"},
      {"other key type only", "example.com " + rsa, "example.com:22", host_key, "knownhosts: key mismatch"},
      {"other key same type", "example.com " + other, "example.com:22", host_key, "knownhosts: key mismatch"},
      {"first of its type counts", "example.com " + other + "\nexample.com " + host, "example.com:22", host_key,
       "knownhosts: key mismatch"},
      {"each type its first", "example.com " + rsa + "\nexample.com " + ecdsa + "\nexample.com " + host,
       "example.com:22", host_key, "ok"},
      {"later non-matching ignored", "other.com " + other + "\nexample.com " + host, "example.com:22", host_key, "ok"},
      {"revoked", "example.com " + host + "\n@revoked * " + host, "example.com:22", host_key, "knownhosts: key is revoked"},
      {"hashed", hashed("example.com") + " " + host, "example.com:22", host_key, "ok"},
      {"hashed other port", hashed("[example.com]:2222") + " " + host, "example.com:2222", host_key, "ok"},
      {"hashed wrong port", hashed("example.com") + " " + host, "example.com:2222", host_key, "knownhosts: key is unknown"},
      {"hashed ipv6", hashed("[::1]") + " " + host, "[::1]:22", host_key, "ok"},
      {"cert authority line counts as a key", "@cert-authority example.com " + host, "example.com:22", host_key, "ok"},
      {"dial without port", "example.com " + host, "example.com", host_key,
       "knownhosts: SplitHostPort(example.com): address example.com: missing port in address"},
  };
  for (const auto& c : cases) {
    // Each case loads its file anew, with a trailing newline added.
    EXPECT_EQ(check(c.file + "\n", c.dial, c.key), c.outcome) << c.name;
  }
  // The dialed address is fine here; the remote address without a port alone makes the check fail.
  EXPECT_EQ(check("example.com " + host + "\n", "example.com:22", host_key, "127.0.0.1"),
            "knownhosts: SplitHostPort(127.0.0.1): address 127.0.0.1: missing port in address");
}

TEST(KnownHostsCheck, EntriesHashedBySshKeygen) {
  auto& k = keys::get();
  temp_dir dir;
  const std::string file = dir / "known_hosts";
  write_file(file, "example.com " + k.line("host") + "\n[example.com]:2222 " + k.line("other") + "\n");
  // -H rewrites the file in place with hashed host fields; the next assertion checks that no plain
  // name remains.
  ASSERT_EQ(run({"ssh-keygen", "-q", "-H", "-f", file}).exit_status, 0);
  const std::string text = read_file(file);
  ASSERT_EQ(text.find("example.com"), std::string::npos) << text;
  auto db = load_known_hosts({file});
  ASSERT_TRUE(db) << db.error().message();
  recording_verifier v;
  EXPECT_TRUE(known_hosts_check(*db, "example.com:22", "127.0.0.1:22", bytes_of(k.blob("host")), v.function()));
  EXPECT_TRUE(known_hosts_check(*db, "example.com:2222", "127.0.0.1:2222", bytes_of(k.blob("other")), v.function()));
  // The 2222 entry holds the "other" key, so the "host" key there is a mismatch, not an unknown
  // key.
  auto mismatch = known_hosts_check(*db, "example.com:2222", "127.0.0.1:2222", bytes_of(k.blob("host")), v.function());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "knownhosts: key mismatch");
}

TEST(KnownHostsCheck, HostCertificates) {
  auto& k = keys::get();
  const std::string ca = "@cert-authority *.example.com " + k.line("ca") + "\n";
  const std::string host = "host.example.com:22";
  // Returns the decoded certificate blob made with the given ssh-keygen options and signer.
  const auto cert = [&](const std::vector<std::string>& options, const std::string& signer = "ca") {
    return *decode_base64(key_field(k.certificate(options, signer)));
  };
  // -h makes a host certificate, -n limits its principals to the dialed name and -z sets serial 7.
  const std::string good = cert({"-h", "-n", "host.example.com", "-z", "7"});
  EXPECT_EQ(check(ca, host, good), "ok");
  // The CA line's pattern matches the plain host only at port 22, so dialing 2222 finds no
  // authority.
  EXPECT_EQ(check(ca, "host.example.com:2222", good), "ssh: no authorities for hostname: host.example.com:2222");
  // Same pattern, but the CA line holds ca2 while the certificate was signed by ca.
  EXPECT_EQ(check("@cert-authority *.example.com " + k.line("ca2") + "\n", host, good),
            "ssh: no authorities for hostname: host.example.com:22");
  // Without @cert-authority the CA key is an ordinary host key and gives no authority.
  EXPECT_EQ(check("*.example.com " + k.line("ca") + "\n", host, good),
            "ssh: no authorities for hostname: host.example.com:22");
  // Without -n the certificate lists no principals, and it passes.
  EXPECT_EQ(check(ca, host, cert({"-h"})), "ok");
  // Without -h ssh-keygen makes a user certificate, type 1, which is refused as a host key.
  EXPECT_EQ(check(ca, host, cert({"-n", "host.example.com"})), "ssh: certificate presented as a host key has type 1");
  EXPECT_EQ(check(ca, host, cert({"-h", "-n", "a.example.com,b.example.com"})),
            "ssh: principal \"host.example.com\" not in the set of valid principals for given certificate: "
            "[\"a.example.com\" \"b.example.com\"]");
  // -V sets the validity relative to now: ended a week ago, starts in a week, then a span that
  // covers now.
  EXPECT_EQ(check(ca, host, cert({"-h", "-V", "-2w:-1w"})), "ssh: cert has expired");
  EXPECT_EQ(check(ca, host, cert({"-h", "-V", "+1w:+2w"})), "ssh: cert is not yet valid");
  EXPECT_EQ(check(ca, host, cert({"-h", "-V", "-1w:+1w"})), "ok");
  // A new certificate with the same serial; putting it in a @revoked line refuses it, and the
  // error names the serial.
  const std::string revoked = k.certificate({"-h", "-z", "7"});
  EXPECT_EQ(check(ca + "@revoked * " + revoked + "\n", host, *decode_base64(key_field(revoked))),
            "ssh: certificate serial 7 revoked");
  // The plain key revoked does not revoke its certificate.
  EXPECT_EQ(check(ca + "@revoked * " + k.line("host") + "\n", host, good), "ok");

  auto db = database_of(ca);
  ASSERT_TRUE(db);
  // accept is false, so even the right signer's signature is refused; calls == 1 shows the
  // signature was checked once before giving up.
  recording_verifier refusing{k.blob("ca"), 0, false};
  auto refused = known_hosts_check(*db, host, "127.0.0.1:22", bytes_of(good), refusing.function());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "ssh: certificate signature does not verify");
  EXPECT_EQ(refusing.calls, 1);
}

std::string wire_string(std::string_view v) {
  std::string out;
  // Four bytes of length, most significant first, then the bytes: "ab" becomes 00 00 00 02 'a'
  // 'b'.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v.size() >> (8 * i)) & 0xff));
  return out + std::string(v);
}

std::string wire_uint64(std::uint64_t v) {
  std::string out;
  // Eight bytes, most significant first: 0x1234 becomes six zero bytes then 12 34.
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// The certificate's fields as the wire form holds them, for certificates no
// ssh-keygen option makes.
struct certificate_fields {
  // Must hold a certificate, since build dereferences cert without a check.
  ssh::public_key parsed;
  std::string build(const std::string& critical_options) const {
    const auto s = wire_string;
    const auto u64 = wire_uint64;
    const auto& c = *parsed.cert;
    // An Ed25519 certificate: name, nonce, key, then the common fields.
    std::string blob = s(parsed.type) + s(c.nonce);
    // Skips the type string and the nonce string, each a 4-byte length plus its bytes, and copies
    // the key string: 4 length bytes plus a 32-byte Ed25519 key.
    const std::string key = parsed.blob.substr(4 + parsed.type.size() + 4 + c.nonce.size(), 4 + 32);
    // Certificate type 2 (type 1 is refused above as a user certificate), empty principals,
    // extensions and reserved fields; the old signature is reused, and recording_verifier accepts
    // any signature from the ca key, so changed options still reach the option check.
    blob += key + u64(c.serial) + std::string("\0\0\0\2", 4) + s(c.key_id) + s("") + u64(c.valid_after) +
            u64(c.valid_before) + s(critical_options) + s("") + s("") + s(c.signature_key) + s(c.signature);
    return blob;
  }
};

TEST(KnownHostsCheck, CriticalOptions) {
  auto& k = keys::get();
  const std::string ca = "@cert-authority *.example.com " + k.line("ca") + "\n";
  auto parsed = ssh::parse_public_key(*decode_base64(key_field(k.certificate({"-h"}))));
  ASSERT_TRUE(parsed) << parsed.error().message();
  certificate_fields f{*parsed};
  // With no options the rebuilt certificate must still pass, which shows build reproduces a valid
  // form.
  ASSERT_EQ(check(ca, "host.example.com:22", f.build("")), "ok");
  // The signed data is the whole blob up to the final signature string.
  EXPECT_EQ(parsed->cert->signed_data + wire_string(parsed->cert->signature), parsed->blob);
  // A critical option is a name string followed by a data string that itself holds a wire string,
  // hence the double wrapping.
  const std::string source = wire_string("source-address") + wire_string(wire_string("1.2.3.4/32"));
  EXPECT_EQ(check(ca, "host.example.com:22", f.build(source)), "ok");
  const std::string other = wire_string("force-command") + wire_string("");
  EXPECT_EQ(check(ca, "host.example.com:22", f.build(other)),
            "ssh: unsupported critical option \"force-command\" in certificate");
}

TEST(KnownHostsFiles, DefaultFiles) {
  temp_dir dir;
  write_file(dir / "one", "");
  write_file(dir / "two;x", "");
  // Sets a variable only while body runs, then restores the old value or removes the variable if
  // it was unset.
  const auto with = [](const char* name, const std::string& value, auto body) {
    const char* old = std::getenv(name);
    const std::string saved = old ? old : "";
    ::setenv(name, value.c_str(), 1);
    body();
    if (old) ::setenv(name, saved.c_str(), 1); else ::unsetenv(name);
  };
  // Items are split on ';', a quoted item may contain ';', files that do not exist are dropped,
  // and the trailing ';' adds nothing.
  with("SSH_KNOWN_HOSTS", (dir / "missing") + ";" + (dir / "one") + ";\"" + (dir / "two;x") + "\";", [&] {
    auto files = default_known_hosts_files();
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(*files, (std::vector<std::string>{dir / "one", dir / "two;x"}));
  });
  // "one" is a file, so "one/x" cannot exist; with no usable file left, the lookup fails.
  with("SSH_KNOWN_HOSTS", (dir / "missing") + ";" + (dir / "one/x"), [&] {
    auto files = default_known_hosts_files();
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message(), "unable to find any valid known_hosts file, set SSH_KNOWN_HOSTS env variable");
  });
}

// Every test runs in a process of its own under ctest; run together, the
// home directory found first stays.
TEST(HomeDirectory, VariablesInOrder) {
  // SSH_KNOWN_HOSTS is cleared too, so default_known_hosts_files must fall back to the home
  // directory.
  const char* names[] = {"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH", "SSH_KNOWN_HOSTS"};
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(n);
  }
  // With all variables unset, the error names the drive and path variables.
  auto blank = home_directory();
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
  auto files = default_known_hosts_files();
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message(), "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
  ::setenv("HOMEDRIVE", "C:", 1);
  EXPECT_FALSE(home_directory());
  temp_dir home;
  ::setenv("HOMEPATH", (home / "").c_str(), 1);
  auto drive_and_path = home_directory();
  ASSERT_TRUE(drive_and_path);
  // The drive and the path are joined without a separator between them.
  EXPECT_EQ(*drive_and_path, "C:" + (home / ""));
  ::setenv("HOME", "/elsewhere", 1);
  // Setting HOME afterwards changes nothing: the directory found first is kept.
  EXPECT_EQ(home_directory().value(), "C:" + (home / ""));
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1); else ::unsetenv(names[i]);
  }
}

TEST(KnownHostsHome, HomeAndSystemFiles) {
  temp_dir home;
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  const char* old_list = std::getenv("SSH_KNOWN_HOSTS");
  const std::string saved_list = old_list ? old_list : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("SSH_KNOWN_HOSTS", "", 1);
  auto found = home_directory();
  ASSERT_TRUE(found);
  // Runs the checks only when the home found is this one; a home kept from an earlier lookup in
  // the same process skips them.
  if (*found == home.path()) {
    // The system file's presence decides both whether the lookup may fail and the expected list.
    const bool system_file = testing::path_exists("/etc/ssh/ssh_known_hosts");
    auto none = default_known_hosts_files();
    if (!system_file) {
      ASSERT_FALSE(none);
      EXPECT_EQ(none.error().message(), "unable to find any valid known_hosts file, set SSH_KNOWN_HOSTS env variable");
    }
    ASSERT_TRUE(platform::make_directories(home / ".ssh"));
    // An empty file is enough for it to be listed.
    write_file(home / ".ssh/known_hosts", "");
    auto files = default_known_hosts_files();
    ASSERT_TRUE(files) << files.error().message();
    std::vector<std::string> expected{home / ".ssh/known_hosts"};
    // The home file comes first, then the system file.
    if (system_file) expected.push_back("/etc/ssh/ssh_known_hosts");
    EXPECT_EQ(*files, expected);
  }
  ::setenv("HOME", saved_home.c_str(), 1);
  if (old_list) ::setenv("SSH_KNOWN_HOSTS", saved_list.c_str(), 1); else ::unsetenv("SSH_KNOWN_HOSTS");
}

}  // namespace
}  // namespace pull::ssh
