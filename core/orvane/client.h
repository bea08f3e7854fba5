#pragma once
// The process's one client of the Orvane service: its origin, the credential store,
// the browser opener, the HTTP agent every plain service request goes through, and
// the guarded connection state every Orvane operation reads and updates.
//
// Locks: the state lock (rank OrvaneClient) guards State as a whole. It is never held
// across an HTTP request; it is held across the credential-store calls (load, clear
// and saving run with it held), so every store call is serialised with every status
// change. The refresh lock (rank OrvaneRefresh) is always taken before the state lock
// and serialises token refresh, the saving of refreshed tokens and revocation; it is
// held across the token request and the revocation request. Work that outlives one
// hold of the state lock (a sign-in, a request, a refresh) remembers `attempt` and
// compares it under the lock before it records a result.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/brand_loom/search.h"
#include "core/orvane/browser.h"
#include "core/orvane/credential_store.h"
#include "core/orvane/credentials.h"
#include "core/orvane/status.h"
#include "core/orvane/token.h"
#include "core/util/guarded.h"
#include "core/util/http.h"
#include "core/util/outcome.h"

namespace quillo_core::orvane {

// The failure of the company-knowledge operations until they reach the service.
inline constexpr std::string_view kOrvaneUnavailable = "The Orvane connection is not available in this build.";

inline constexpr std::string_view kSavedConnectionUnavailable = "Saved Orvane connection is unavailable";
inline constexpr std::string_view kInvalidSavedConnection = "Invalid saved Orvane connection";
// The longest saved connection entry that is read, in bytes.
inline constexpr std::size_t kMaxSavedConnectionBytes = 65536;

inline constexpr std::string_view kConnectToContinue = "Connect Orvane to continue";
inline constexpr std::string_view kConnectionChanged = "Connection changed; retry the operation";
inline constexpr std::string_view kCouldNotPrepareToken = "Could not prepare Orvane token request";
inline constexpr std::string_view kTokenRequestFailed = "Orvane token request failed";
inline constexpr std::string_view kScopeUpgrade = "Orvane scope upgrade requires explicit delivery consent";
inline constexpr std::string_view kRevocationUnconfirmed =
    "Disconnected locally; remote revocation could not be confirmed";
// The longest token reply read, in bytes.
inline constexpr std::size_t kMaxTokenReplyBytes = 65536;
// An access token is refreshed when it expires within this many seconds.
inline constexpr std::uint64_t kRefreshMargin = 30;

// The connection state (only ever touched with the state lock held).
struct State {
  OrvaneConnectionStatus status;           // what orvane_status reports
  std::optional<Credentials> credentials;  // the saved connection, once read or saved
  std::uint64_t attempt = 0;               // raised by every sign-in, cancel, disconnect and clear
  bool loaded = false;                     // the store was read (or cleared) successfully
};

// Usable credentials, and the attempt they were read under.
struct Granted {
  std::uint64_t attempt = 0;
  Credentials credentials;
};

struct ClientOptions {
  // The one limit of each service request (connecting, sending, headers, whole body).
  std::chrono::milliseconds http_limit{15000};
  // How long a browser sign-in waits for its callback.
  std::chrono::milliseconds sign_in_limit{180000};
  // The wall clock in milliseconds since the Unix epoch; website::now when empty.
  std::function<std::uint64_t()> clock;
};

class OrvaneClient : public brand_loom::BrandLoomSearch {
 public:
  using StateLock = util::Guarded<State, util::LockRank::OrvaneClient>;

  // Validates `origin` again ("Invalid Orvane origin") and builds the client with a
  // disconnected status and nothing read yet.
  static util::Outcome<std::shared_ptr<OrvaneClient>> create(std::string_view origin,
                                                             std::shared_ptr<CredentialStore> store,
                                                             std::shared_ptr<BrowserOpener> browser,
                                                             ClientOptions options = {});

  const std::string& origin() const { return origin_; }
  CredentialStore& store() const { return *store_; }
  BrowserOpener& browser() const { return *browser_; }
  const ClientOptions& options() const { return options_; }
  StateLock& state() { return state_; }
  // The injected wall clock, in milliseconds and in whole seconds since the epoch.
  std::uint64_t now_ms() const;
  std::uint64_t now_seconds() const { return now_ms() / 1000; }

  // Abandons a pending sign-in: when the kind is "authorizing", raises `attempt` (the
  // sign-in notices and stops) and shows "connected" with the saved connection, or
  // "disconnected" without one, with no stage, address or error. Either way returns
  // the status as it then stands.
  OrvaneConnectionStatus cancel();
  // A copy of the status.
  OrvaneConnectionStatus snapshot();

  // Reads the saved connection once (the state lock is held by the caller): nothing
  // to do once `loaded`; no index entry means nothing is saved. Fails with the
  // store's error, "Saved Orvane connection is unavailable" (the index names a
  // missing entry), "Invalid saved Orvane connection" (over 65,536 bytes, unreadable,
  // another origin, another account, a bad token) or the connection check's own text;
  // `loaded` then stays false so the next use reads again, and nothing is deleted.
  util::Outcome<void> load(State& state);
  // Forgets the saved connection here and in the store (the state lock is held by the
  // caller): raises `attempt`, drops the status's stage and address, deletes the index
  // entry and then the connection's entry (named by the credentials in memory, else by
  // the index entry), drops the credentials and sets `loaded`. Fails with the index
  // deletion's error, else the entry deletion's, else the index read's.
  util::Outcome<void> clear(State& state);
  // The account name of the entry naming the active saved connection of `origin`:
  // "active:" and the lower-case hexadecimal SHA-256 of the origin.
  static std::string index(std::string_view origin);

  // One token request: `form` is sent as a JSON object of strings, keys in ascending
  // byte order, by POST to /api/oauth/token (Content-Type and Accept
  // application/json, no authorization). A 200 reply is read (at most 65,536 bytes)
  // and checked as a TokenResponse; a 400 reply with the error "invalid_grant" is
  // "Orvane authorization expired or was revoked", another 400 "Orvane token request
  // failed"; anything else the status text (service_texts.h).
  util::Outcome<TokenResponse> token(const std::vector<std::pair<std::string, std::string>>& form);

  // The current credentials, refreshed when needed; the one place that hands out an
  // access token. Holds the refresh lock throughout, so while one caller refreshes
  // the others wait and then get the new pair. Fails with "Connection changed; retry
  // the operation" when `expected` is not the current attempt, with the load's
  // error, or with "Connect Orvane to continue" when nothing is saved. Refreshes when
  // the access token expires within 30 seconds of the clock or is `rejected`:
  // - a refusal (401, invalid_grant) under the same attempt clears the connection and
  //   shows "expired"; every refusal is returned;
  // - a reply granting a scope the connection lacks fails with "Orvane scope upgrade
  //   requires explicit delivery consent" and changes nothing;
  // - the new pair replaces the scopes and is saved before it is returned; a failed
  //   save clears the connection, shows "failed" and returns the store's error;
  // - when the attempt moved meanwhile, the new pair is still saved if the same
  //   connection with the same refresh token is in place (the service retired the
  //   old one), and the call fails with "Connection changed; retry the operation";
  //   a cleared or replaced connection gets nothing written back.
  util::Outcome<Granted> credentials(const std::optional<std::string>& rejected = std::nullopt,
                                     std::optional<std::uint64_t> expected = std::nullopt);

  // Saves `credentials` as the active connection of the client's origin: the entry
  // under its account name, then the index entry naming it. When the index entry
  // cannot be written, the entry just written is deleted again and the index write's
  // error returned. Entries of other connections are not touched. The state lock is
  // held by the caller.
  util::Outcome<void> persist(const Credentials& credentials);

  // Forgets the connection here and in the store (the status reads "disconnected"
  // at once), then revokes it on the service: DELETE /api/quillo/v1/connection with
  // the access token, refreshed first when it is within 30 seconds of expiry, or
  // once after a 401 (the refreshed tokens are used only for this and never saved).
  // Anything but 204 leaves "Disconnected locally; remote revocation could not be
  // confirmed" as the status's error, unless the attempt moved meanwhile. Never fails.
  OrvaneConnectionStatus disconnect();

  // One request through the client's HTTP agent: `request.url` is replaced by the
  // origin followed by `path`, with the client's time limit; no redirect is followed
  // and every status is an answer.
  util::HttpResponse send(std::string_view path, util::HttpRequest request) const;

  // Company knowledge does not reach the service yet: both fail with
  // kOrvaneUnavailable (brand_loom::BrandLoomError).
  brand_loom::BrandLoomResult search(std::string_view query) override;
  util::json workflow_read(std::string_view site_id, std::string_view tool) override;

 private:
  OrvaneClient(std::string origin, std::shared_ptr<CredentialStore> store, std::shared_ptr<BrowserOpener> browser,
               ClientOptions options);

  const std::string origin_;
  const std::shared_ptr<CredentialStore> store_;
  const std::shared_ptr<BrowserOpener> browser_;
  // The refresh-token request (the refresh lock held by the caller).
  util::Outcome<TokenResponse> refresh_tokens(const std::string& refresh_token);

  const ClientOptions options_;
  util::Guarded<std::monostate, util::LockRank::OrvaneRefresh> refresh_;
  StateLock state_;
};

}  // namespace quillo_core::orvane
