#pragma once
// A fake Orvane service on 127.0.0.1, on top of the fake HTTP server. Tests of the
// Orvane client use it in-process; the program quillo_fake_orvane runs the same fake
// alone for the end-to-end tests and for `make run` (QUILLO_ORVANE_ORIGIN).
//
//   quillo_test::FakeOrvane orvane;
//   orvane.script("GET", "/api/quillo/v1/sites", FakeResponse::json(500, "{}"));
//   auto gate = orvane.gate("GET", "/api/quillo/v1/sites");   // hold the next requests
//   ... start the code under test on another thread ...
//   gate->wait_held(1); gate->release();
//   orvane.log("/api/quillo/v1/sites")[0].header("authorization");
//
// Routes are a method and the request target up to "?", exactly as sent (so
// "a%2Fb" stays one segment). A request first waits at the route's gate, if any;
// then it gets the next scripted reply of the route (first in, first out), else the
// route's handler, else 404 with a JSON body. Every request is logged (method, raw
// target, headers, body).
//
// Delivery: every POST and PUT under /api/quillo/v1/ must carry an Idempotency-Key
// that parses as a UUID. The first request with a key runs (scripted reply, handler,
// or the default) and its answer is stored, unless it is a 401; a repeat of the same
// method, path and body gets the stored answer again and does not run; the same key
// on another method, path or body is a violation. Requests without a usable key and
// violations are answered 400 and listed in violations(), which a test checks empty.
// PUT to /upload/... on this origin is the storage a signed upload grant points to:
// it answers 200 with no body unless a reply is scripted for the exact path.
//
// Link with `LIBS quillo_test_orvane`.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/orvane/credentials.h"
#include "core/util/json.h"
#include "tests/support/fake_http.h"
#include "tests/support/memory_credential_store.h"

namespace quillo_test {

// Holds the requests of a route until released.
class FakeGate {
 public:
  // Waits until `count` requests are held (or were let through); false on timeout.
  bool wait_held(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Lets every held request, and every later one, through.
  void release();

  // Called by the server for each request of the route.
  void pass();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t arrived_ = 0;
  bool open_ = false;
};

class FakeOrvane {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port).
  explicit FakeOrvane(int port = 0);
  ~FakeOrvane();
  FakeOrvane(const FakeOrvane&) = delete;
  FakeOrvane& operator=(const FakeOrvane&) = delete;

  // "http://127.0.0.1:<port>".
  std::string origin() const;

  // Adds `reply` to the route's queue of scripted replies.
  void script(std::string method, std::string path, FakeResponse reply);
  // The route's own behaviour once its scripted replies are used up.
  void route(std::string method, std::string path, FakeHandler handler);
  // A gate for the route, closed: its requests wait until it is released.
  std::shared_ptr<FakeGate> gate(std::string method, std::string path);

  // Reads a scenario (the stand-alone program's file), every part optional:
  // - "connections": [{"connection_id", "scopes": [...], "access", "refresh",
  //   "user": {"id", "display_name"}, "organization": {"id", "name"}}], the
  //   service's side of saved connections (seed_tokens; user and organization are
  //   optional, default_connection()'s when left out);
  // - "sign_in": {"connection": {as above, without tokens}, "scope": text,
  //   "deny": true/false}, what a browser sign-in grants (set_sign_in);
  // - "sites": [site], "pages": {site id: [page]}, "contexts": {site id: context},
  //   "audits": {site id: audit}, "page_size": n, as seed_site, seed_page,
  //   seed_context, seed_audit and set_page_size;
  // - "workflows": {site id: manifest}, "provider_policy": reply, "knowledge":
  //   [item], as seed_workflow, set_provider_policy and seed_knowledge;
  // - "delivery": true, the stateful delivery mode (serve_delivery);
  // - "replies": [{"method", "path", "status", "headers": {name: value}, "body": text
  //   or any JSON value, "delay_ms", "break_after"}], each scripted in order.
  // Throws std::runtime_error on anything else.
  void load_scenario(const quillo_core::util::json& scenario);

  // ---- The service's side of connections --------------------------------------
  // The fake issues opaque tokens and accepts a bearer token while its connection is
  // live. POST /api/oauth/token with the refresh grant rotates: the old refresh token
  // then gets 400 {"error":"invalid_grant"}. DELETE /api/quillo/v1/connection
  // answers 204 and makes every token of that connection invalid. GET
  // /api/quillo/v1/connection answers the connection record of the bearer token's
  // connection. Other routes under /api/quillo/v1/ answer 401 to an unknown or
  // revoked bearer token.

  // Makes `access` and `refresh` live tokens of the connection `connection_id`,
  // granted `scopes`.
  void seed_tokens(const std::string& connection_id, std::vector<std::string> scopes, std::string access,
                   std::string refresh);
  // A saved connection: the store's two entries for this fake's origin, and the
  // matching tokens here. The access token expires at `expires_at` (seconds).
  quillo_core::orvane::Credentials seed_connection(MemoryCredentialStore& store, std::uint64_t expires_at,
                                                   quillo_core::orvane::QuilloConnection connection =
                                                       default_connection());
  static quillo_core::orvane::QuilloConnection default_connection();
  // What GET /api/quillo/v1/connection answers from now on for the tokens of
  // `connection_id` (changed names, scopes or identity). Unset, the record the
  // connection was seeded with (seed_connection), else default_connection() with
  // that id and the granted scopes.
  void set_live_connection(const std::string& connection_id, quillo_core::orvane::QuilloConnection live);
  // The scope text of later refresh replies (narrowing or widening the grant);
  // unset, the connection's own scopes.
  void set_refresh_scope(std::string scope);
  // The lifetime of the tokens issued from now on, in seconds (default 3600).
  void set_token_lifetime(std::uint64_t seconds);
  // True while `access` is a live token.
  bool live(std::string_view access) const;

  // ---- Browser sign-in ----------------------------------------------------------
  // GET /oauth/authorize checks the client id "orvane-quillo", the response type
  // "code", the method S256, a redirect "http://127.0.0.1:{port}/oauth/callback",
  // scopes the service knows, a state and a challenge (else 400). It keeps a fresh
  // code and answers 302 to the redirect with `code` and `state`, or with
  // `error=access_denied` and `state` when the sign-in is scripted to be denied.
  // POST /api/oauth/token with the code grant needs an unused code, the redirect and
  // client id it was issued for, and a verifier whose S256 is the challenge (else
  // 400 invalid_grant); it issues live tokens of the sign-in's connection.
  struct SignIn {
    // The connection the tokens belong to; unset, default_connection() granted
    // the scopes asked for.
    std::optional<quillo_core::orvane::QuilloConnection> connection;
    // The token reply's scope text; unset, the connection's scopes.
    std::optional<std::string> token_scope;
    bool deny = false;  // the user refuses on the authorization page
  };
  void set_sign_in(SignIn sign_in);
  // How many code grants presented a verifier matching their S256 challenge.
  std::size_t confirmed_code_grants() const;
  // ---- The workspace's sites -------------------------------------------------------
  // To a live bearer token, GET /api/quillo/v1/sites, /sites/{site}/pages,
  // /sites/{site}/pages/{page} and /sites/{site}/context answer what was seeded,
  // each segment of the raw target percent-decoded (so "a%2Fb" is the page "a/b");
  // an unknown site, page or context is 404. The lists come `page_size` entries at
  // a time (default 100) in seeding order; "next_cursor" is "after=N" while more
  // follow, and a cursor the fake did not make is 400.

  // A site record (id, name, url, capabilities), sent as given.
  void seed_site(quillo_core::util::json site);
  // A page of `site_id` in its one-page form; what it leaves out is filled in:
  // site_id, organization_id "org-1", title and url from the id, status "ready",
  // source_revision "rev-1", fetched_at, empty capabilities and warnings. The list
  // shows its six summary keys.
  void seed_page(const std::string& site_id, quillo_core::util::json page);
  // The brand context of `site_id`, sent as given.
  void seed_context(const std::string& site_id, quillo_core::util::json context);
  // The stored audit of `site_id` (GET /sites/{site}/audit), sent as given.
  void seed_audit(const std::string& site_id, quillo_core::util::json audit);
  void set_page_size(std::size_t entries);
  // ---- Company data ----------------------------------------------------------------
  // To a live bearer token: GET /sites/{site}/workflow?provider=&auth_mode= answers
  // the site's seeded manifest as given (404 when none); GET
  // /api/quillo/v1/provider-policy?provider=&auth_mode= answers the reply set with
  // set_provider_policy, else the organization of the token's connection with an
  // allowed policy (revision "policy-1", no reason code) for the route asked; GET
  // /api/quillo/v1/brand-loom/search?q= echoes that organization and the decoded
  // query with every seeded item and no warnings. A query with other keys is 400.
  // Scripted replies take precedence, as on every route.
  void seed_workflow(const std::string& site_id, quillo_core::util::json manifest);
  void set_provider_policy(quillo_core::util::json reply);
  // An item of every search result, sent as given.
  void seed_knowledge(quillo_core::util::json item);
  // ---- Delivery ------------------------------------------------------------------
  // The stateful delivery mode (fake_orvane_delivery.cpp), off until switched on: to
  // a live bearer token the fake then plays the delivery service for one site
  // (kFixtureSite) with one publication target (kFixtureTarget), keeping drafts
  // with their revisions, image registrations (the grant points at this origin's
  // /upload/{asset}; the completion's receipt is computed from the bytes received
  // there: digest, size, and width and height from the PNG header; an address no
  // image was registered for is 404), previews (the preparing answer reads
  // "building", every later read "ready", with a one-asset package), reviews, publication operations (one state further per poll, up to
  // "verified" with an https permalink) and the follow-up. The capabilities and the
  // target name the token's own organization and user. A browser sign-in then grants
  // fixture_connection() unless set_sign_in names another connection. Refusals are
  // service error answers ({"error": {"code", "retryable"}}).
  void serve_delivery();
  // The fixture's signed-in person: user kFixtureActor in kFixtureOrganization,
  // granted all six scopes.
  static quillo_core::orvane::QuilloConnection fixture_connection();
  static constexpr const char* kFixtureSite = "fixture-site";
  static constexpr const char* kFixtureTarget = "fixture-target";
  static constexpr const char* kFixtureOrganization = "fixture-organization";
  static constexpr const char* kFixtureActor = "fixture-author";
  // The next request to `method` `path` runs as usual, then its answer is held back
  // for `hold` (or until the fake stops): an answer lost on the way. A repeat of the
  // same keyed request gets the stored answer at once.
  void hold_answer(std::string method, std::string path, std::chrono::milliseconds hold);

  // What broke the idempotency rules, in order (empty when none did).
  std::vector<std::string> violations() const;
  // How many requests to `method` `path` ran (replays of a stored answer do not count).
  std::size_t executions(const std::string& method, const std::string& path) const;

  // Every request so far, in order; or those whose target, up to "?", is `path`.
  std::vector<FakeRequest> log() const;
  std::vector<FakeRequest> log(std::string_view path) const;

 private:
  using Key = std::pair<std::string, std::string>;
  struct Grant {
    std::string connection_id;
    std::vector<std::string> scopes;
  };
  struct Stored {
    std::string method, path, body;
    FakeResponse reply;
  };
  FakeResponse answer(const FakeRequest& request);
  struct IssuedCode {
    std::string challenge;
    std::string redirect_uri;
    std::string client_id;
    std::vector<std::string> scopes;
  };
  FakeResponse authorize(const FakeRequest& request);
  FakeResponse code_grant(const quillo_core::util::json& form);
  // New live tokens of `grant` (mu_ held).
  std::pair<std::string, std::string> issue(const Grant& grant);
  // The reply of a request once its gate passed: scripted, handler or built in.
  FakeResponse run(const FakeRequest& request, const Key& key);
  FakeResponse violation(std::string what);
  bool idempotent_has(const std::string& key) const;
  FakeResponse token(const FakeRequest& request);
  FakeResponse revoke(const FakeRequest& request);
  FakeResponse connection(const FakeRequest& request);
  // The seeded sites, pages and contexts (mu_ held).
  FakeResponse workspace(const std::vector<std::string>& segments, const std::string& query) const;
  // The provider policy and the search (mu_ held, the bearer token live).
  FakeResponse company(const FakeRequest& request, std::string_view path) const;
  // The connection of the request's live bearer token, if any (mu_ held).
  const Grant* bearer(const FakeRequest& request) const;
  // The delivery mode's answer, or nothing when the request is not one of its
  // routes (mu_ held, the delivery mode on).
  std::optional<FakeResponse> deliver(const FakeRequest& request, const Key& key);
  struct Delivery;

  mutable std::mutex mu_;
  std::map<Key, std::deque<FakeResponse>> scripted_;
  std::map<Key, FakeHandler> handlers_;
  std::map<Key, std::shared_ptr<FakeGate>> gates_;
  std::map<std::string, Grant, std::less<>> access_;   // live access tokens
  std::map<std::string, Grant, std::less<>> refresh_;  // live refresh tokens
  std::map<std::string, quillo_core::orvane::QuilloConnection, std::less<>> live_;  // by connection id
  std::optional<std::string> refresh_scope_;
  std::uint64_t lifetime_ = 3600;
  SignIn sign_in_;
  std::map<std::string, IssuedCode, std::less<>> codes_;  // issued, not yet used
  std::size_t confirmed_ = 0;
  std::vector<quillo_core::util::json> sites_;
  std::map<std::string, std::vector<quillo_core::util::json>, std::less<>> pages_;  // by site id
  std::map<std::string, quillo_core::util::json, std::less<>> contexts_;            // by site id
  std::map<std::string, quillo_core::util::json, std::less<>> audits_;              // by site id
  std::map<std::string, quillo_core::util::json, std::less<>> workflows_;           // by site id
  std::optional<quillo_core::util::json> provider_policy_;
  std::vector<quillo_core::util::json> knowledge_;
  std::size_t page_size_ = 100;
  std::uint64_t issued_ = 0;
  std::map<std::string, Stored, std::less<>> idempotent_;  // by key
  std::map<Key, std::size_t> executions_;
  std::vector<std::string> violations_;
  std::unique_ptr<Delivery> delivery_;           // the delivery mode's state, when on
  std::map<Key, std::chrono::milliseconds> holds_;  // answers to hold back once
  FakeHttpServer server_;  // last: it stops before the routes go
};

// The saved connection of `origin` as `store` holds it now (the entry the index
// entry names), if any.
std::optional<quillo_core::orvane::Credentials> stored_connection(const MemoryCredentialStore& store,
                                                                  const std::string& origin);

// The target of a request up to "?", as sent.
std::string target_path(const FakeRequest& request);

}  // namespace quillo_test
