// Owning handles for libgcrypt's numbers, S-expressions, points and
// contexts, and a number made from its big-endian magnitude: for the files
// that call libgcrypt directly.
#pragma once

#include <gcrypt.h>

#include <memory>
#include <string_view>

namespace pull::ssh {

struct mpi_deleter {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using mpi_ptr = std::unique_ptr<gcry_mpi, mpi_deleter>;

struct sexp_deleter {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using sexp_ptr = std::unique_ptr<gcry_sexp, sexp_deleter>;

struct point_deleter {
  void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
using point_ptr = std::unique_ptr<gcry_mpi_point, point_deleter>;

struct ctx_deleter {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using ctx_ptr = std::unique_ptr<gcry_context, ctx_deleter>;

// The number of the magnitude, or nothing when libgcrypt cannot read it.
inline mpi_ptr mpi_of(std::string_view magnitude) {
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, magnitude.data(), magnitude.size(), nullptr) != 0) return nullptr;
  return mpi_ptr(m);
}

}  // namespace pull::ssh
