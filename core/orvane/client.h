#pragma once
// The process's one client of the Orvane service: its origin, the credential store,
// the browser opener, the HTTP agent every plain service request goes through, and
// the guarded connection state every Orvane operation reads and updates.
//
// Locks: the state lock (rank OrvaneClient) guards State as a whole. It is never held
// across an HTTP request; it is held across the credential-store calls (load, clear
// and saving run with it held), so every store call is serialised with every status
// change. Work that outlives one hold of the lock (a sign-in, a request, a refresh)
// remembers `attempt` and compares it under the lock before it records a result.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/brand_loom/search.h"
#include "core/orvane/browser.h"
#include "core/orvane/credential_store.h"
#include "core/orvane/credentials.h"
#include "core/orvane/status.h"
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

// The connection state (only ever touched with the state lock held).
struct State {
  OrvaneConnectionStatus status;           // what orvane_status reports
  std::optional<Credentials> credentials;  // the saved connection, once read or saved
  std::uint64_t attempt = 0;               // raised by every sign-in, cancel, disconnect and clear
  bool loaded = false;                     // the store was read (or cleared) successfully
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
  const ClientOptions options_;
  StateLock state_;
};

}  // namespace quillo_core::orvane
