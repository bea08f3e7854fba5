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
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/orvane/audit.h"
#include "core/orvane/brand_context.h"
#include "core/orvane/browser.h"
#include "core/orvane/company.h"
#include "core/orvane/company_search.h"
#include "core/orvane/credential_store.h"
#include "core/orvane/credentials.h"
#include "core/orvane/request.h"
#include "core/orvane/service_texts.h"
#include "core/orvane/sites.h"
#include "core/orvane/status.h"
#include "core/orvane/token.h"
#include "core/util/fd.h"
#include "core/util/guarded.h"
#include "core/util/http.h"
#include "core/util/outcome.h"

namespace quillo_core::orvane {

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
  // The wall clock in milliseconds since the Unix epoch; util::now when empty.
  std::function<std::uint64_t()> clock;
};

class OrvaneClient : public orvane::BrandLoomSearch, public std::enable_shared_from_this<OrvaneClient> {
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

  // One GET of the origin followed by `path` (complete: identifiers checked and
  // encoded, cursor added), with one header of Quillo's own, "Authorization: Bearer"
  // and `token`. No response: "Orvane is unreachable; local drafts remain
  // available". A 200 body longer than `Reply::cap`, broken off or not UTF-8:
  // "Invalid or oversized Orvane response"; one that is not the reply's record:
  // "Invalid Orvane response". Any other status: its text (service_texts.h), the
  // body unread. Reads no credentials, never retries, never touches the state.
  template <class Reply>
  RequestOutcome<typename Reply::Record> get_raw_bounded(std::string_view path, std::string_view token) const;

  // The authorized request every read of the service goes through: the current
  // credentials (their failure is returned with nothing sent), get_raw_bounded
  // with their token, and after a 401 once more with refreshed credentials. Then,
  // under the state lock: when the attempt moved meanwhile, "Connection changed;
  // retry the operation" and nothing recorded; else the outcome goes into the
  // status (a success shows "connected" unless a sign-in is pending; 400, 403, 404
  // and 409 show "connected" with the text as error; a final 401 clears the saved
  // connection and shows "expired"; anything else shows "failed" without the
  // connection). The operation then checks the reply itself.
  template <class Reply>
  RequestOutcome<Authorized<typename Reply::Record>> authorized(std::string_view path);

  // The live connection, read through the authorized request, checked with
  // validate_connection and refused with "Orvane connection identity changed" when
  // its connection id, user id or organization id differs from the saved one.
  // These checks come after the status update, so they leave it as a success does.
  RequestOutcome<QuilloConnection> connection() override;

  // The status for the user: while a sign-in is pending it as it stands, otherwise
  // refreshed by a connection request. A failure the request did not record itself
  // shows "failed" with its text, unless the attempt moved, a sign-in started,
  // the connection changed, the status is "expired", nothing is saved, or the
  // service refused only this request.
  OrvaneConnectionStatus status();

  // ---- Browser sign-in (signin.cpp) -------------------------------------------
  // A fresh connection: the saved one is removed before the sign-in begins.
  OrvaneConnectionStatus connect();
  // The article scopes as well: the saved connection stays until a new one
  // replaces it.
  OrvaneConnectionStatus enable_delivery();
  // Starts a sign-in and returns at once with its status (a pending one is joined):
  // loads (`delivery`) or clears the saved connection, binds the loopback listener,
  // shows "authorizing" with the authorization address, and hands the rest to a
  // thread of its own that opens the browser and runs `login`.
  OrvaneConnectionStatus connect_requested(bool delivery);
  // The sign-in after the browser step: waits on `listener` for the callback
  // carrying `state` (at most `limit` from its start), exchanges the code with
  // `verifier`, reads and checks the workspace connection, and saves it with the
  // status "connected". Fails with the user's text; nothing is saved then.
  util::Outcome<void> login(util::UniqueFd listener, const std::string& state, const std::string& verifier,
                            const std::string& redirect_uri, std::uint64_t attempt, std::chrono::milliseconds limit,
                            bool delivery);
  // Moves the sign-in of `attempt` to `stage`, dropping the address and the error;
  // "Connection changed; retry the operation" when the attempt is no longer current.
  util::Outcome<void> login_stage(std::uint64_t attempt, std::string_view stage);
  // Sites and pages (sites.h), each one authorized request asking the service anew.
  // One page of the workspace's site list; a cursor that breaks the cursor rule
  // fails with nothing sent. More than 100 sites: "Orvane site inventory exceeds
  // limit" (the status already shows the request's success).
  RequestOutcome<QuilloSiteList> sites(const std::optional<std::string>& cursor);
  // One page of a site's page list: the site id is checked before the cursor; a 404
  // is answered "Orvane's page inventory is unavailable for this site. ..." (the
  // status keeps the 404's own text); more than 100 pages: "Orvane page inventory
  // exceeds limit".
  RequestOutcome<QuilloPageList> pages(std::string_view site_id, const std::optional<std::string>& cursor);
  // One page with its source. The reply must name the requested site and page (the
  // raw ids) and the organization of the connection that fetched it, byte for
  // byte, else "Orvane page identity mismatch".
  RequestOutcome<QuilloRemotePage> page(std::string_view site_id, std::string_view page_id);
  // A site's brand context: the site id checked first ("Invalid Orvane identifier",
  // nothing sent); the reply must name the requested site and the organization of
  // the connection that fetched it, byte for byte, else "Orvane context identity
  // mismatch". Its items and gaps are neither counted nor checked here.
  RequestOutcome<QuilloBrandContext> context(std::string_view site_id);
  // A site's stored audit (audit.h): the site id checked first ("Invalid Orvane
  // identifier", nothing sent); the reply, at most 4 MiB, then passes
  // validate_audit against the raw site id and the organization of the connection
  // that fetched it, after the status has recorded the request's success. A reply
  // that fails is never returned in part.
  RequestOutcome<QuilloSiteAudit> audit(std::string_view site_id);

  // ---- Company data (company.h; company_requests.cpp) ---------------------------
  // The company article workflow of a site for one route ("?provider=" and
  // "&auth_mode=", both encoded). The site id, then the provider, then the auth
  // mode pass the identifier rule ("Invalid Orvane identifier", nothing sent). The
  // manifest must name the organization of the connection that fetched it and the
  // requested site, byte for byte, else "Company workflow organization mismatch.";
  // the rest of it is left to connected_workflow::validate_manifest.
  RequestOutcome<company::WorkflowManifest> company_workflow(std::string_view site_id,
                                                                       std::string_view provider,
                                                                       std::string_view auth_mode);
  // The company's rule for one route: provider and auth mode checked as above; the
  // reply must name the organization of the connection that fetched it, else
  // "Company policy organization mismatch.". The policy itself is left to
  // connected_workflow::validate_policy.
  RequestOutcome<company::ProviderPolicyResponse> company_provider_policy(std::string_view provider,
                                                                                     std::string_view auth_mode);
  // A Brand Loom search for `query` trimmed by company::search_query (its text,
  // nothing sent, when it breaks the rule). The result must pass
  // company::validate_result against the organization of the connection that
  // fetched it and the trimmed query; items and warnings keep the service's order.
  RequestOutcome<company::BrandLoomResult> brand_loom_search(std::string_view query);

  // ---- The company-knowledge search interface (company_requests.cpp) -----------
  // connection (above), search, provider_policy and workflow forward to the
  // requests of the same purpose, their results and errors unchanged.
  orvane::SearchOutcome<company::BrandLoomResult> search(std::string_view query) override;
  orvane::SearchOutcome<company::ProviderPolicyResponse> provider_policy(
      std::string_view provider, std::string_view auth_mode) override;
  orvane::SearchOutcome<company::WorkflowManifest> workflow(std::string_view site_id,
                                                                           std::string_view provider,
                                                                           std::string_view auth_mode) override;
  // The site must be on the first page of the workspace's site list, its id equal
  // byte for byte; later pages are not asked for. The list request's error
  // unchanged, else kChooseWorkspaceSite.
  orvane::SearchOutcome<void> validate_workflow_site(std::string_view site_id) override;
  // By the exact tool name: "stored_site_audit" is the site's stored audit in its
  // JSON value form, "site_article_inventory" the first page of its page list
  // (pages and next_cursor) in its JSON value form; the request's error unchanged.
  // Any other name is kWorkflowToolUnavailable with nothing sent.
  orvane::SearchOutcome<util::json> workflow_read(std::string_view site_id, std::string_view tool) override;

 private:
  OrvaneClient(std::string origin, std::shared_ptr<CredentialStore> store, std::shared_ptr<BrowserOpener> browser,
               ClientOptions options);

  const std::string origin_;
  const std::shared_ptr<CredentialStore> store_;
  const std::shared_ptr<BrowserOpener> browser_;
  // The body of a 200 answer to GET `path` with `token`, UTF-8 and at most `cap`
  // bytes (get_raw_bounded without the decoding).
  RequestOutcome<std::string> get_text(std::string_view path, std::string_view token, std::size_t cap) const;
  // The authorized request around `send`, which makes the request with the token
  // it is given; gives the saved connection whose token was used.
  using Send = std::function<RequestOutcome<void>(const std::string& token)>;
  RequestOutcome<QuilloConnection> authorize(const Send& send);
  // Records a request's outcome in the status (the state lock held).
  void record(State& state, const RequestOutcome<void>& outcome, const QuilloConnection& used);
  // The sign-in thread's body after connect_requested.
  void sign_in(util::UniqueFd listener, std::string url, std::string state, std::string verifier,
               std::string redirect_uri, std::uint64_t attempt, bool delivery);
  // The status of a failed sign-in of `attempt` (the state lock held): "connected"
  // with the saved connection, else "failed"; left alone when the attempt moved.
  void end_sign_in(State& state, std::uint64_t attempt, const std::string& error);
  // The refresh-token request (the refresh lock held by the caller).
  util::Outcome<TokenResponse> refresh_tokens(const std::string& refresh_token);

  const ClientOptions options_;
  util::Guarded<std::monostate, util::LockRank::OrvaneRefresh> refresh_;
  StateLock state_;
};

template <class Reply>
RequestOutcome<typename Reply::Record> OrvaneClient::get_raw_bounded(std::string_view path,
                                                                    std::string_view token) const {
  using Result = RequestOutcome<typename Reply::Record>;
  auto text = get_text(path, token, Reply::cap);
  QUILLO_TRY(text);
  try {
    return Result::ok(util::read_record_text(*text, &Reply::read));
  } catch (const std::exception&) {
    return Result::fail(RequestError(RequestKind::Failed, kInvalidResponse));
  }
}

template <class Reply>
RequestOutcome<Authorized<typename Reply::Record>> OrvaneClient::authorized(std::string_view path) {
  using Result = RequestOutcome<Authorized<typename Reply::Record>>;
  std::optional<typename Reply::Record> reply;
  auto used = authorize([&](const std::string& token) -> RequestOutcome<void> {
    auto got = get_raw_bounded<Reply>(path, token);
    QUILLO_TRY(got);
    reply = std::move(*got);
    return RequestOutcome<void>::ok();
  });
  QUILLO_TRY(used);
  return Result::ok({std::move(*reply), std::move(*used)});
}

}  // namespace quillo_core::orvane
