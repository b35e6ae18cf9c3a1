/*
 * Wraps libgcrypt's SHA-1. A sha1 object owns an open digest handle that update feeds and digest
 * or take_digest reads, while the static of() overloads hash bytes at hand without making any
 * handle. Each path first runs ensure_gcrypt, and a failure to open or copy a handle aborts the
 * program.
 */
#include "base/sha1.hpp"

#include <gcrypt.h>

#include <cstdlib>
#include <cstring>

#include "base/gcrypt_library.hpp"

namespace pull {

namespace {

gcry_md_hd_t open_sha1() {
  ensure_gcrypt();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA1, 0) != 0) std::abort();
  return h;
}

}  // namespace

sha1::sha1() : handle_(open_sha1()) {}

sha1::~sha1() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void sha1::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void sha1::update(const void* data, std::size_t size) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, size);
}

object_hash sha1::digest() const {
  // Reading a libgcrypt digest finalizes its handle, so the copy is read instead and this hasher
  // can go on taking updates.
  gcry_md_hd_t copy = nullptr;
  if (gcry_md_copy(&copy, static_cast<gcry_md_hd_t>(handle_)) != 0) std::abort();
  object_hash h;
  std::memcpy(h.bytes.data(), gcry_md_read(copy, GCRY_MD_SHA1), object_hash::size);
  gcry_md_close(copy);
  return h;
}

object_hash sha1::take_digest() {
  const auto h = static_cast<gcry_md_hd_t>(handle_);
  object_hash out;
  std::memcpy(out.bytes.data(), gcry_md_read(h, GCRY_MD_SHA1), object_hash::size);
  // The reset after the read makes the next update start a new hash.
  gcry_md_reset(h);
  return out;
}

object_hash sha1::of(std::string_view bytes) {
  ensure_gcrypt();
  object_hash h;
  gcry_md_hash_buffer(GCRY_MD_SHA1, h.bytes.data(), bytes.data(), bytes.size());
  return h;
}

object_hash sha1::of(std::initializer_list<std::string_view> pieces) {
  ensure_gcrypt();
  constexpr std::size_t most = 4;
  // The pieces go into a fixed array of four buffers; more than four abort.
  if (pieces.size() > most) std::abort();
  gcry_buffer_t buffers[most] = {};
  int count = 0;
  for (const std::string_view piece : pieces) {
    buffers[count].len = piece.size();
    buffers[count].data = const_cast<char*>(piece.data());
    ++count;
  }
  object_hash h;
  if (gcry_md_hash_buffers(GCRY_MD_SHA1, 0, h.bytes.data(), buffers, count) != 0) std::abort();
  return h;
}

}  // namespace pull
