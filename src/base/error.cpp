/*
 * Builds error values whose payload is shared and never changed after it is made, and defines the
 * recognisable identities. A wrap makes a fresh payload holding the prefixed text and the inner
 * error as its cause, so copies of the inner error are left as they were. is walks this cause
 * chain and compares identity addresses.
 */
#include "base/error.hpp"

namespace pull {

error::error(std::string text) : data_(std::make_shared<data>(data{std::move(text), nullptr, nullptr})) {}

error::error(std::string text, const error_identity& identity)
    : data_(std::make_shared<data>(data{std::move(text), &identity, nullptr})) {}

error::error(const error_identity& identity) : error(std::string(identity.name), identity) {}

error error::wrap(std::string_view prefix, error inner) {
  error e(std::string(prefix) + ": " + inner.message());
  // The payload is held as const, so a copy is made and given the cause, then put in its place.
  auto d = std::make_shared<data>(*e.data_);
  d->cause = std::make_shared<const error>(std::move(inner));
  e.data_ = std::move(d);
  return e;
}

error error::wrap(std::string_view prefix, error inner, const error_identity& identity) {
  error e = wrap(prefix, std::move(inner));
  auto d = std::make_shared<data>(*e.data_);
  // The outer error takes the new identity while the inner one keeps its own, so is finds either
  // of them.
  d->identity = &identity;
  e.data_ = std::move(d);
  return e;
}

error end_of_data(bool partway) { return error(partway ? errors::unexpected_eof : errors::eof); }

// Each error down the chain of causes is tested; an identity with the same name defined elsewhere
// has another address and does not match.
bool error::is(const error_identity& wanted) const {
  for (const error* e = this; e != nullptr; e = e->cause()) {
    if (e->identity() == &wanted) return true;
  }
  return false;
}

namespace errors {
// Each name here becomes the message of an error made from its identity.
const error_identity already_up_to_date{"already up-to-date"};
const error_identity reference_not_found{"reference not found"};
const error_identity object_not_found{"object not found"};
const error_identity invalid_object_type{"invalid object type"};
const error_identity max_recursion_level{"max. recursion level reached"};
const error_identity not_exist{"file does not exist"};
const error_identity exist{"file already exists"};
const error_identity privilege_not_held{"privilege not held"};
const error_identity program_not_found{"executable file not found"};
const error_identity eof{"EOF"};
const error_identity unexpected_eof{"unexpected EOF"};
const error_identity interrupted{"interrupted"};
}  // namespace errors

}  // namespace pull
