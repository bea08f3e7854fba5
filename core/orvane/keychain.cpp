/*
 * Carries the client's reads, writes and deletions of saved credentials to the process's secret
 * store, under one fixed service name. Each operation builds its key from the account, makes one
 * secret-store call and turns a SecretError into one of the store's fixed texts, so the platform's
 * message goes no further.
 */
#include "core/orvane/keychain.h"

#include "core/secrets/secrets.h"

namespace quillo_core::orvane {

namespace {

secrets::SecretKey key(std::string_view account) {
  return {std::string(kKeychainService), std::string(account)};
}

// The store's text for a failure: unreachable is always "unavailable"; any other
// failure is the operation's own text.
std::string failure_text(const secrets::SecretError& e, std::string_view otherwise) {
  return std::string(e.unreachable() ? kKeychainUnavailable : otherwise);
}

}  // namespace

util::Outcome<std::optional<std::string>> OrvaneKeychain::get(std::string_view account) {
  try {
    // A missing entry is a success holding nothing, so a caller has to test the outcome first and
    // then the optional inside it.
    return util::Outcome<std::optional<std::string>>::ok(secrets::get(key(account)));
  } catch (const secrets::SecretError& e) {
    // Both choices are the same text here, so a read failure reads "unavailable" whether or not
    // the store was reachable.
    return util::Outcome<std::optional<std::string>>::fail(failure_text(e, kKeychainUnavailable));
  }
}

util::Outcome<void> OrvaneKeychain::put(std::string_view account, std::string_view value) {
  try {
    secrets::set(key(account), value);
    return util::Outcome<void>::ok();
  } catch (const secrets::SecretError& e) {
    return util::Outcome<void>::fail(failure_text(e, kCouldNotSave));
  }
}

util::Outcome<void> OrvaneKeychain::remove(std::string_view account) {
  try {
    secrets::remove(key(account));
    return util::Outcome<void>::ok();
  } catch (const secrets::SecretError& e) {
    return util::Outcome<void>::fail(failure_text(e, kCouldNotClear));
  }
}

}  // namespace quillo_core::orvane
