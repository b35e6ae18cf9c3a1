// Error values returned by every operation.
//
// An error carries its message text and, for the few values that callers
// recognise, an identity. Identities are compared by address, never by text.
// A wrapping error ("prefix: inner") keeps the inner error reachable, so a
// caller can still recognise what happened underneath.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace pull {

// The identity of a recognisable error. Instances are defined once, with
// static storage, and compared by address.
struct error_identity {
  std::string_view name;
};

class error {
 public:
  // A plain error with the given text and no identity.
  explicit error(std::string text);
  // An error with the given text and identity.
  error(std::string text, const error_identity& identity);
  // The error made from a recognisable identity: its text is the identity's name.
  explicit error(const error_identity& identity);

  // "prefix: inner", keeping `inner` reachable through `cause`.
  static error wrap(std::string_view prefix, error inner);
  // The same, recognisable by its own identity as well as the inner one's.
  static error wrap(std::string_view prefix, error inner, const error_identity& identity);

  const std::string& message() const { return data_->text; }
  const error_identity* identity() const { return data_->identity; }
  const error* cause() const { return data_->cause.get(); }

  // True when this error or any error it wraps has the given identity.
  bool is(const error_identity& identity) const;

 private:
  struct data {
    std::string text;
    const error_identity* identity = nullptr;
    std::shared_ptr<const error> cause;
  };
  std::shared_ptr<const data> data_;
};

// The outcome of an operation: a value or the error that stopped it. A thin
// wrapper over std::expected that the compiler will not let a caller drop
// unread; a deliberate discard is written `(void)` with the reason beside it.
template <typename T>
class [[nodiscard]] result : public std::expected<T, error> {
  using base = std::expected<T, ::pull::error>;

 public:
  using base::base;
  result() = default;
  result(const base& other) : base(other) {}
  result(base&& other) : base(std::move(other)) {}
};

// The outcome of an operation that gives no value.
class [[nodiscard]] status : public std::expected<void, ::pull::error> {
  using base = std::expected<void, ::pull::error>;

 public:
  using base::base;
  status() = default;
  status(const base& other) : base(other) {}
  status(base&& other) : base(std::move(other)) {}
};

inline std::unexpected<error> fail(error e) { return std::unexpected<error>(std::move(e)); }
inline std::unexpected<error> fail(std::string text) { return std::unexpected<error>(error(std::move(text))); }
inline std::unexpected<error> fail(const error_identity& identity) {
  return std::unexpected<error>(error(identity));
}

// The status of a result: its error, or success with the value set aside.
template <typename T>
status status_of(const result<T>& r) {
  if (!r) return fail(r.error());
  return {};
}

// The identities the rest of the program recognises.
namespace errors {
extern const error_identity already_up_to_date;
extern const error_identity reference_not_found;
extern const error_identity object_not_found;
extern const error_identity invalid_object_type;
extern const error_identity max_recursion_level;
// Raised by the operating-system layer.
extern const error_identity not_exist;
extern const error_identity exist;
extern const error_identity privilege_not_held;
// A program that the search by name does not find.
extern const error_identity program_not_found;
// The end of the data before the first byte of what was to be read, and
// within it.
extern const error_identity eof;
extern const error_identity unexpected_eof;
// An interruption (Ctrl-C, a signal) that stopped the run at a point from
// which the next run can go on.
extern const error_identity interrupted;
}  // namespace errors

// The end of the data as a read meets it: "EOF" (errors::eof) before the
// first byte of what it was to read, "unexpected EOF" (errors::unexpected_eof)
// partway through it.
error end_of_data(bool partway);

}  // namespace pull

#define PULL_CONCAT_INNER(a, b) a##b
#define PULL_CONCAT(a, b) PULL_CONCAT_INNER(a, b)

// TRY(expr): evaluates an expression giving `status` or `result<T>` and
// returns its error from the enclosing function when it failed.
#define TRY(expr)                                                     \
  do {                                                                \
    auto&& pull_try_value_ = (expr);                                  \
    if (!pull_try_value_) return ::pull::fail(std::move(pull_try_value_).error()); \
  } while (false)

// TRY_ASSIGN(decl, expr): declares `decl` from the value of a `result<T>`,
// or returns its error from the enclosing function.
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(PULL_CONCAT(pull_try_, __LINE__), decl, expr)
#define TRY_ASSIGN_IMPL(tmp, decl, expr)                  \
  auto tmp = (expr);                                      \
  if (!tmp) return ::pull::fail(std::move(tmp).error());  \
  decl = std::move(*tmp)
