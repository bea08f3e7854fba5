/*
 * Builds a client for one checked origin and keeps its in-memory connection state in step with the
 * credential store. A saved connection takes two store entries: an index entry, named from the
 * origin's hash, holds the account name under which the credentials themselves are stored. Loading
 * follows that pointer and clearing removes both ends. Both work on a State whose lock the caller
 * already holds, while cancel and snapshot take the lock themselves.
 */
#include "core/orvane/client.h"

#include <exception>
#include <utility>

#include "core/orvane/origin.h"
#include "core/orvane/text_rules.h"
#include "core/util/record.h"
#include "core/util/sha256.h"
#include "core/util/clock.h"

namespace quillo_core::orvane {

namespace {

using util::Outcome;

State initial_state(const std::string& origin) {
  State state;
  state.status.origin = origin;
  return state;
}

// The stored text of a saved connection, checked against the account it was read
// under; the first failure decides.
Outcome<Credentials> check_saved(const std::string& text, const std::string& origin, const std::string& account) {
  auto invalid = Outcome<Credentials>::fail(std::string(kInvalidSavedConnection));
  // Checked before parsing, so an oversized entry is never decoded; exactly 65,536 bytes still
  // passes.
  if (text.size() > kMaxSavedConnectionBytes) return invalid;
  Credentials saved;
  try {
    saved = util::read_record_text(text, read_credentials);
  } catch (const std::exception&) {
    return invalid;
  }
  // The account is worked out again from the decoded record, so an entry filed under another
  // connection's name is refused.
  if (saved.origin != origin || saved.account() != account) return invalid;
  if (!bounded(saved.access, kMaxTokenBytes) || !bounded(saved.refresh, kMaxTokenBytes)) return invalid;
  QUILLO_TRY(validate_connection(saved.connection));
  return Outcome<Credentials>::ok(std::move(saved));
}

}  // namespace

// Members initialise in declaration order, so origin_ is ready when state_ reads it; the parameter
// has been moved from by then.
OrvaneClient::OrvaneClient(std::string origin, std::shared_ptr<CredentialStore> store,
                           std::shared_ptr<BrowserOpener> browser, ClientOptions options)
    : origin_(std::move(origin)),
      store_(std::move(store)),
      browser_(std::move(browser)),
      options_(std::move(options)),
      state_(initial_state(origin_)) {}

Outcome<std::shared_ptr<OrvaneClient>> OrvaneClient::create(std::string_view origin,
                                                            std::shared_ptr<CredentialStore> store,
                                                            std::shared_ptr<BrowserOpener> browser,
                                                            ClientOptions options) {
  auto valid = validate_origin(origin);
  QUILLO_TRY(valid);
  std::shared_ptr<OrvaneClient> client(
      new OrvaneClient(*valid, std::move(store), std::move(browser), std::move(options)));
  return Outcome<std::shared_ptr<OrvaneClient>>::ok(std::move(client));
}

std::uint64_t OrvaneClient::now_ms() const { return options_.clock ? options_.clock() : util::now(); }

OrvaneConnectionStatus OrvaneClient::cancel() {
  auto state = state_.lock();
  if (state->status.kind == kAuthorizing) {
    // A sign-in that began as attempt 4 finds 5 here and can no longer record its result. Outside
    // a pending sign-in the number stays put, so requests under way remain valid.
    ++state->attempt;
    OrvaneConnectionStatus& status = state->status;
    status.kind = state->credentials ? kConnected : kDisconnected;
    status.connection.reset();
    if (state->credentials) status.connection = state->credentials->connection;
    status.stage.reset();
    status.authorization_url.reset();
    status.error.reset();
  }
  return state->status;
}

OrvaneConnectionStatus OrvaneClient::snapshot() { return state_.lock()->status; }

Outcome<void> OrvaneClient::load(State& state) {
  if (state.loaded) return Outcome<void>::ok();
  auto pointer = store_->get(index(origin_));
  QUILLO_TRY(pointer);
  if (!pointer->has_value()) {
    // Finding no index entry is a completed read, so later calls skip the store.
    state.loaded = true;
    return Outcome<void>::ok();
  }
  const std::string& account = **pointer;
  auto entry = store_->get(account);
  QUILLO_TRY(entry);
  if (!entry->has_value()) return Outcome<void>::fail(std::string(kSavedConnectionUnavailable));
  auto saved = check_saved(**entry, origin_, account);
  QUILLO_TRY(saved);
  state.credentials = *saved;
  state.loaded = true;
  return Outcome<void>::ok();
}

Outcome<void> OrvaneClient::clear(State& state) {
  ++state.attempt;
  state.status.stage.reset();
  state.status.authorization_url.reset();

  const std::string pointer_account = index(origin_);
  // Read before anything is deleted, because without credentials in memory only this entry names
  // the account to remove. A failed read does not stop the deletions.
  auto pointer = store_->get(pointer_account);
  std::optional<std::string> account;
  if (state.credentials) {
    try {
      account = state.credentials->account();
    } catch (const std::exception&) {
      // falls back to the entry the index names
    }
  }
  if (!account && pointer && pointer->has_value()) account = **pointer;

  // With the index entry gone first, a failed second deletion leaves an entry that load cannot
  // reach. Both deletions are tried whatever the first returns.
  auto removed_pointer = store_->remove(pointer_account);
  auto removed_entry = Outcome<void>::ok();
  if (account) removed_entry = store_->remove(*account);
  state.credentials.reset();
  // Set even when a deletion failed, so load does not bring back what remains in the store.
  state.loaded = true;

  if (!removed_pointer) return removed_pointer;
  if (!removed_entry) return removed_entry;
  QUILLO_TRY(pointer);
  return Outcome<void>::ok();
}

std::string OrvaneClient::index(std::string_view origin) { return "active:" + util::sha256_hex(origin); }

util::HttpResponse OrvaneClient::send(std::string_view path, util::HttpRequest request) const {
  // These three assignments override whatever the caller put in its request.
  request.url = origin_ + std::string(path);
  request.time_limit = options_.http_limit;
  request.https_only = origin_.starts_with("https://");
  return util::http_exchange(request);
}

}  // namespace quillo_core::orvane
