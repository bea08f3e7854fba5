/*
 * Plays the Orvane service over FakeHttpServer. The catch-all passes requests to answer(), which
 * applies gates, idempotency keys and held-back answers around run(); run() tries a scripted
 * reply, then a handler, then the built-in endpoints. Sign-in goes from authorize(), which stores
 * a code, through code_grant() to a token pair that bearer() looks up and token() rotates. Seeding
 * methods fill the state behind these endpoints, and load_scenario() does so from JSON. mu_ guards
 * that state: bearer(), issue(), workspace() and company() take no lock and need the caller to
 * hold it.
 */
#include "tests/support/fake_orvane.h"

#include "tests/support/fake_orvane_delivery.h"

#include <algorithm>
#include <stdexcept>

#include "core/orvane/client.h"
#include "core/orvane/scopes.h"
#include "core/orvane/signin.h"
#include "core/util/record.h"
#include "core/util/uuid.h"

namespace quillo_test {

using quillo_core::util::json;

namespace {
constexpr std::string_view kDeliveryPrefix = "/api/quillo/v1/";
constexpr std::string_view kUploadPrefix = "/upload/";
}  // namespace

// The store is read in two steps: the index entry for the origin holds the name of a second entry,
// and that one holds the credentials. No index entry gives nullopt, while an index naming an
// absent entry makes at() throw.
std::optional<quillo_core::orvane::Credentials> stored_connection(const MemoryCredentialStore& store,
                                                                  const std::string& origin) {
  auto entries = store.entries();
  auto pointer = entries.find(quillo_core::orvane::OrvaneClient::index(origin));
  if (pointer == entries.end()) return std::nullopt;
  return quillo_core::util::read_record_text(entries.at(pointer->second), quillo_core::orvane::read_credentials);
}

// Keeps percent escapes as sent: "/a%2Fb?x=1" gives "/a%2Fb". Without a query find returns npos
// and the whole target is kept.
std::string target_path(const FakeRequest& request) { return request.target.substr(0, request.target.find('?')); }

namespace {

// Gives nullopt for a cut-off or non-hex escape. "%41" becomes 4 * 16 + 1 = 65, which is 'A'; a
// plus sign stays a plus sign.
std::optional<std::string> percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two more characters: in "a%4" the percent sign is at 1, and 1 + 2 reaches
    // the size of 3.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex(text[i + 1]), low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// A page in a list is cut down to these keys; the single-page request returns the whole object.
constexpr const char* kSummaryKeys[] = {"id", "title", "url", "status", "can_import_url", "reason"};

// The decoded keys and values of a query; nothing when a piece is not key=value,
// does not decode or repeats a key.
std::optional<std::map<std::string, std::string>> query_keys(std::string_view target) {
  std::map<std::string, std::string> keys;
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return keys;
  std::string_view query = target.substr(mark + 1);
  // "a=1&" is accepted, since nothing is left after the last separator, but "a=1&&b=2" fails on
  // the empty piece in the middle.
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    auto key = quillo_core::orvane::decode(piece.substr(0, equals));
    auto value = quillo_core::orvane::decode(piece.substr(equals + 1));
    // emplace reports false for a key already present, so "a=1&a=2" is refused instead of keeping
    // one of the two.
    if (!key || !value || !keys.emplace(*key, *value).second) return std::nullopt;
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return keys;
}

}  // namespace

// ---- FakeGate ---------------------------------------------------------------------

bool FakeGate::wait_held(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // pass() only adds to arrived_, so count is the total since the gate was made, including
  // requests already let through. False means the timeout passed first.
  return changed_.wait_for(lock, timeout, [&] { return arrived_ >= count; });
}

void FakeGate::release() {
  std::lock_guard lock(mu_);
  // The gate stays open from here on; later requests go straight through pass().
  open_ = true;
  changed_.notify_all();
}

void FakeGate::pass() {
  std::unique_lock lock(mu_);
  // Counted before the wait, so wait_held() sees a request that is still parked. Tests and
  // requests share one condition variable, hence notify_all.
  ++arrived_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
}

// ---- FakeOrvane -------------------------------------------------------------------

FakeOrvane::FakeOrvane(int port) : server_(port) {
  server_.otherwise([this](const FakeRequest& request) { return answer(request); });
}

FakeOrvane::~FakeOrvane() {
  std::lock_guard lock(mu_);
  // Opens the gates before the server member is destroyed: its destructor waits for answers in
  // progress, and one parked in pass() would never end.
  for (auto& [key, gate] : gates_) gate->release();
}

std::string FakeOrvane::origin() const { return server_.url(); }

void FakeOrvane::script(std::string method, std::string path, FakeResponse reply) {
  std::lock_guard lock(mu_);
  // Replies queue up and are used once each; when the queue is empty the route falls back to its
  // handler or built-in answer. FakeHttpServer scripts repeat their last answer instead.
  scripted_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void FakeOrvane::route(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard lock(mu_);
  handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

std::shared_ptr<FakeGate> FakeOrvane::gate(std::string method, std::string path) {
  auto gate = std::make_shared<FakeGate>();
  std::lock_guard lock(mu_);
  // The map and the caller share the gate, which stays on the route and is passed by later
  // requests too.
  gates_[{std::move(method), std::move(path)}] = gate;
  return gate;
}

FakeResponse FakeOrvane::answer(const FakeRequest& request) {
  const Key key{request.method, target_path(request)};
  std::shared_ptr<FakeGate> gate;
  {
    std::lock_guard lock(mu_);
    // Takes a copy of the pointer and leaves the lock, because pass() may block for long and other
    // requests need mu_.
    if (auto found = gates_.find(key); found != gates_.end()) gate = found->second;
  }
  if (gate) gate->pass();

  // An answer held back once: the request has run, its answer is late.
  const auto held = [&](FakeResponse reply) {
    std::lock_guard lock(mu_);
    if (auto found = holds_.find(key); found != holds_.end()) {
      // The entry is erased after use, so only one answer is late. FakeHttpServer waits out the
      // delay after answer() has returned, without mu_ held.
      reply.delay = found->second;
      holds_.erase(found);
    }
    return reply;
  };
  const bool keyed = (key.first == "POST" || key.first == "PUT") && key.second.starts_with(kDeliveryPrefix);
  if (!keyed) return held(run(request, key));
  const auto sent = request.header("idempotency-key");
  const auto uuid = sent ? quillo_core::util::parse_uuid(*sent) : std::nullopt;
  if (!uuid) return violation(key.first + " " + key.second + " without a UUID Idempotency-Key");
  {
    std::lock_guard lock(mu_);
    if (auto found = idempotent_.find(*uuid); found != idempotent_.end()) {
      const Stored& stored = found->second;
      // The same method, path and body under a known key is a repeat: it gets the stored reply,
      // does not reach run() and is not counted by executions().
      if (stored.method == key.first && stored.path == key.second && stored.body == request.body) return stored.reply;
    }
  }
  // Still present here means the key belongs to a different request. The lock was released above
  // because idempotent_has() and violation() take it themselves.
  if (idempotent_has(*uuid)) {
    return violation("key " + *uuid + " reused for another request (" + key.first + " " + key.second + ")");
  }
  FakeResponse reply = run(request, key);
  // A 401 is not stored, so a client can refresh its token and send the request again under the
  // same key.
  if (reply.status != 401) {
    std::lock_guard lock(mu_);
    idempotent_.emplace(*uuid, Stored{key.first, key.second, request.body, reply});
  }
  return held(std::move(reply));
}

bool FakeOrvane::idempotent_has(const std::string& key) const {
  std::lock_guard lock(mu_);
  return idempotent_.contains(key);
}

FakeResponse FakeOrvane::run(const FakeRequest& request, const Key& key) {
  FakeHandler handler;
  {
    std::lock_guard lock(mu_);
    // Counted before an answer is chosen, so scripted replies, 401 and 404 count too.
    ++executions_[key];
    if (auto found = scripted_.find(key); found != scripted_.end() && !found->second.empty()) {
      FakeResponse reply = std::move(found->second.front());
      found->second.pop_front();
      return reply;
    }
    if (auto found = handlers_.find(key); found != handlers_.end()) handler = found->second;
  }
  // Run without mu_, so a handler may call methods that lock it.
  if (handler) return handler(request);
  // These four endpoints lock mu_ themselves and so must be called without it.
  if (key == Key{"GET", "/oauth/authorize"}) return authorize(request);
  if (key == Key{"POST", "/api/oauth/token"}) return token(request);
  if (key == Key{"DELETE", "/api/quillo/v1/connection"}) return revoke(request);
  if (key == Key{"GET", "/api/quillo/v1/connection"}) return connection(request);
  {
    std::lock_guard lock(mu_);
    if (delivery_) {
      // deliver() runs with mu_ held; an empty result passes the request on to the endpoints
      // below.
      if (auto reply = deliver(request, key)) return std::move(*reply);
    }
  }
  if (key.first == "PUT" && key.second.starts_with(kUploadPrefix)) return FakeResponse::text(200, "");
  if (key.second.starts_with(kDeliveryPrefix)) {
    std::lock_guard lock(mu_);
    // Checked before company(), which uses the grant without testing it. The lock stays held
    // through workspace() and company(), as they read seeded state unlocked.
    if (!bearer(request)) return FakeResponse::json(401, R"({"error":"unauthorized"})");
    constexpr std::string_view kSites = "/api/quillo/v1/sites";
    const std::string_view path = key.second;
    // The prefix must end the path or be followed by a slash, so "/api/quillo/v1/sitesx" is not
    // taken for a sites request.
    if (key.first == "GET" && path.starts_with(kSites) && (path.size() == kSites.size() || path[kSites.size()] == '/')) {
      std::vector<std::string> segments;
      // Splits first and decodes afterwards, so an escaped slash stays inside its segment.
      // "/api/quillo/v1/sites/s1/pages" gives "s1" and "pages"; the bare sites path gives no
      // segments.
      for (std::size_t at = kSites.size(); at < path.size();) {
        const std::size_t end = std::min(path.find('/', at + 1), path.size());
        auto segment = percent_decoded(path.substr(at + 1, end - at - 1));
        if (!segment) return FakeResponse::json(400, R"({"error":"bad_path"})");
        segments.push_back(std::move(*segment));
        at = end;
      }
      const auto mark = request.target.find('?');
      return workspace(segments, mark == std::string::npos ? "" : request.target.substr(mark + 1));
    }
    if (key.first == "GET" && (path == "/api/quillo/v1/provider-policy" || path == "/api/quillo/v1/brand-loom/search")) {
      return company(request, path);
    }
  }
  return FakeResponse::json(404, R"({"error":"not_found"})");
}

FakeResponse FakeOrvane::violation(std::string what) {
  {
    std::lock_guard lock(mu_);
    // Recorded as well as refused, so a test can notice through violations() even when the client
    // swallows the 400.
    violations_.push_back(std::move(what));
  }
  return FakeResponse::json(400, R"({"error":{"code":"IDEMPOTENCY_VIOLATION","retryable":false}})");
}

std::vector<std::string> FakeOrvane::violations() const {
  std::lock_guard lock(mu_);
  return violations_;
}

std::size_t FakeOrvane::executions(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mu_);
  auto found = executions_.find({method, path});
  return found == executions_.end() ? 0 : found->second;
}

// ---- The service's side of connections ---------------------------------------------

const FakeOrvane::Grant* FakeOrvane::bearer(const FakeRequest& request) const {
  // The caller holds mu_ and must not use the returned pointer after its entry is erased, as it
  // points into access_.
  auto header = request.header("authorization");
  if (!header || !header->starts_with("Bearer ")) return nullptr;
  auto found = access_.find(header->substr(7));
  return found == access_.end() ? nullptr : &found->second;
}

FakeResponse FakeOrvane::token(const FakeRequest& request) {
  // With exceptions off a malformed body parses to a discarded value; field() then gives empty
  // strings and the request ends as invalid_client.
  const json form = json::parse(request.body, nullptr, false);
  auto field = [&](const char* key) -> std::string {
    if (!form.is_object() || !form.contains(key) || !form[key].is_string()) return "";
    return form[key].get<std::string>();
  };
  if (field("client_id") != "orvane-quillo") return FakeResponse::json(400, R"({"error":"invalid_client"})");
  if (field("grant_type") == "authorization_code") return code_grant(form);
  if (field("grant_type") != "refresh_token") return FakeResponse::json(400, R"({"error":"unsupported_grant_type"})");
  std::lock_guard lock(mu_);
  auto found = refresh_.find(field("refresh_token"));
  if (found == refresh_.end()) return FakeResponse::json(400, R"({"error":"invalid_grant"})");
  Grant grant = found->second;
  refresh_.erase(found);  // every refresh rotates the refresh token
  // issue() adds a new pair and removes nothing, so the previous access token still works after a
  // refresh.
  const auto [access, refresh] = issue(grant);
  std::string scope;
  for (const std::string& s : grant.scopes) scope += (scope.empty() ? "" : " ") + s;
  // refresh_scope_ changes only the scope text in the reply; the new tokens keep the scopes of the
  // grant.
  json reply = {{"access_token", access},
                {"refresh_token", refresh},
                {"token_type", "Bearer"},
                {"expires_in", lifetime_},
                {"scope", refresh_scope_.value_or(scope)}};
  return FakeResponse::json(200, quillo_core::util::dump(reply));
}

std::pair<std::string, std::string> FakeOrvane::issue(const Grant& grant) {
  // One counter numbers codes, token pairs and seeded pairs, so the names stay distinct: a sign-in
  // on a fresh server gives code-1, then access-2 and refresh-2.
  ++issued_;
  const std::string access = "access-" + std::to_string(issued_);
  const std::string refresh = "refresh-" + std::to_string(issued_);
  access_[access] = grant;
  refresh_[refresh] = grant;
  return {access, refresh};
}

namespace {

bool loopback_redirect(const std::string& uri) {
  constexpr std::string_view kStart = "http://127.0.0.1:";
  if (!uri.starts_with(kStart) || !uri.ends_with(quillo_core::orvane::kCallbackPath)) return false;
  const std::string port = uri.substr(kStart.size(), uri.size() - kStart.size() - quillo_core::orvane::kCallbackPath.size());
  return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

std::string joined(const std::vector<std::string>& scopes) {
  std::string text;
  for (const std::string& s : scopes) text += (text.empty() ? "" : " ") + s;
  return text;
}

}  // namespace

FakeResponse FakeOrvane::authorize(const FakeRequest& request) {
  // A failed check answers 400 directly; a denied sign-in instead goes back to the client through
  // the redirect.
  auto refused = [](const std::string& why) { return FakeResponse::text(400, "fake Orvane: " + why); };
  auto keys = query_keys(request.target);
  if (!keys) return refused("malformed query");
  auto value = [&](const char* key) { return keys->contains(key) ? keys->at(key) : std::string(); };
  if (value("client_id") != quillo_core::orvane::kClientId) return refused("unknown client");
  if (value("response_type") != "code") return refused("response type is not code");
  if (value("code_challenge_method") != "S256") return refused("method is not S256");
  if (!loopback_redirect(value("redirect_uri"))) return refused("redirect is not a loopback callback");
  const std::vector<std::string> scopes = quillo_core::orvane::split_scopes(value("scope"));
  if (!quillo_core::orvane::known_scopes(scopes)) return refused("unknown scopes");
  if (value("state").empty() || value("code_challenge").empty()) return refused("no state or challenge");

  // query_keys() has decoded the state, so it is encoded again before it goes into the redirect's
  // query.
  const std::string state = quillo_core::orvane::encode(value("state"));
  std::lock_guard lock(mu_);
  if (sign_in_.deny) {
    return FakeResponse::redirect(302, value("redirect_uri") + "?error=access_denied&state=" + state);
  }
  const std::string code = "code-" + std::to_string(++issued_);
  // The challenge, redirect and client are what code_grant() checks the exchange against; the
  // scopes pass on to the connection when it is the default one.
  codes_[code] = {value("code_challenge"), value("redirect_uri"), value("client_id"), scopes};
  return FakeResponse::redirect(302, value("redirect_uri") + "?code=" + code + "&state=" + state);
}

// token() calls this after matching client_id, which proves that form is an object. The caller
// must not hold mu_, which is taken below.
FakeResponse FakeOrvane::code_grant(const json& form) {
  auto field = [&](const char* key) -> std::string {
    return form.contains(key) && form[key].is_string() ? form[key].get<std::string>() : "";
  };
  const auto invalid = FakeResponse::json(400, R"({"error":"invalid_grant"})");
  std::lock_guard lock(mu_);
  auto found = codes_.find(field("code"));
  if (found == codes_.end()) return invalid;
  // Copied and erased before the checks, so a failed exchange uses up the code as well.
  const IssuedCode issued = found->second;
  codes_.erase(found);  // a code is good for one exchange
  if (field("redirect_uri") != issued.redirect_uri || field("client_id") != issued.client_id) return invalid;
  // The challenge derived from the verifier must equal the one given to authorize(), which ties
  // both steps to one client.
  if (quillo_core::orvane::code_challenge(field("code_verifier")) != issued.challenge) return invalid;
  ++confirmed_;

  // A connection set by the test comes first, then the delivery fixture, then the default; only
  // the default takes on the scopes the client asked for.
  quillo_core::orvane::QuilloConnection granted =
      sign_in_.connection.value_or(delivery_ ? fixture_connection() : default_connection());
  if (!sign_in_.connection && !delivery_) granted.scopes = issued.scopes;
  live_[granted.connection_id] = granted;
  const auto [access, refresh] = issue({granted.connection_id, granted.scopes});
  json reply = {{"access_token", access},
                {"refresh_token", refresh},
                {"token_type", "bearer"},
                {"expires_in", lifetime_},
                {"scope", sign_in_.token_scope.value_or(joined(granted.scopes))}};
  return FakeResponse::json(200, quillo_core::util::dump(reply));
}

void FakeOrvane::set_sign_in(SignIn sign_in) {
  std::lock_guard lock(mu_);
  sign_in_ = std::move(sign_in);
}

std::size_t FakeOrvane::confirmed_code_grants() const {
  std::lock_guard lock(mu_);
  return confirmed_;
}

FakeResponse FakeOrvane::revoke(const FakeRequest& request) {
  std::lock_guard lock(mu_);
  const Grant* grant = bearer(request);
  if (!grant) return FakeResponse::json(401, R"({"error":"unauthorized"})");
  // Copied first: grant points into access_, and the loop below erases the entry it points to.
  const std::string connection_id = grant->connection_id;
  // Drops access and refresh tokens of the connection alike, so neither a request nor a refresh
  // works afterwards, whichever access token was sent.
  for (auto* tokens : {&access_, &refresh_}) {
    std::erase_if(*tokens, [&](const auto& entry) { return entry.second.connection_id == connection_id; });
  }
  return FakeResponse::text(204, "");
}

FakeResponse FakeOrvane::connection(const FakeRequest& request) {
  std::lock_guard lock(mu_);
  const Grant* grant = bearer(request);
  if (!grant) return FakeResponse::json(401, R"({"error":"unauthorized"})");
  // Starts from the default user and organization with the grant's id and scopes; an entry in
  // live_ replaces the whole of it.
  quillo_core::orvane::QuilloConnection live = default_connection();
  live.connection_id = grant->connection_id;
  live.scopes = grant->scopes;
  if (auto found = live_.find(grant->connection_id); found != live_.end()) live = found->second;
  return FakeResponse::json(200, quillo_core::util::record_text(quillo_core::orvane::write_connection(live)));
}

FakeResponse FakeOrvane::workspace(const std::vector<std::string>& segments, const std::string& query) const {
  const auto not_found = [] { return FakeResponse::json(404, R"({"error":"not_found"})"); };
  // One page of `entries`, from the cursor in the query on.
  const auto listed = [&](const char* name, const std::vector<json>& entries, auto shown) {
    // With five entries and a page size of 2, the first reply holds entries 0 and 1 and the cursor
    // after=2, the next 2 and 3 and after=4, the last entry 4 and null.
    std::size_t from = 0;
    if (!query.empty()) {
      auto cursor = query.starts_with("cursor=") ? percent_decoded(query.substr(7)) : std::nullopt;
      std::size_t used = 0;
      try {
        if (!cursor || !cursor->starts_with("after=")) throw std::invalid_argument("cursor");
        // stoul throws on text without a leading number and on overflow, and both end as
        // bad_cursor. Comparing used refuses a tail as in after=2x; a start equal to the size is
        // allowed and gives an empty page.
        from = std::stoul(cursor->substr(6), &used);
        if (used != cursor->size() - 6 || from > entries.size()) throw std::invalid_argument("cursor");
      } catch (const std::exception&) {
        return FakeResponse::json(400, R"({"error":"bad_cursor"})");
      }
    }
    const std::size_t to = std::min(entries.size(), from + page_size_);
    json list = json::array();
    for (std::size_t i = from; i < to; ++i) list.push_back(shown(entries[i]));
    json next = to < entries.size() ? json("after=" + std::to_string(to)) : json(nullptr);
    return FakeResponse::json(200, quillo_core::util::dump(json{{name, std::move(list)}, {"next_cursor", next}}));
  };
  if (segments.empty()) return listed("sites", sites_, [](const json& site) { return site; });
  const std::string& site = segments[0];
  const auto pages = pages_.find(site);
  // A site counts as known once anything is seeded for it, even without seed_site(). A known site
  // without pages lists none instead of answering 404.
  const bool known = pages != pages_.end() || contexts_.contains(site) || audits_.contains(site) ||
                     workflows_.contains(site) ||
                     std::ranges::any_of(sites_, [&](const json& s) { return s.value("id", "") == site; });
  if (!known) return not_found();
  static const std::vector<json> kNone;
  const std::vector<json>& entries = pages == pages_.end() ? kNone : pages->second;
  if (segments.size() == 2 && segments[1] == "pages") {
    return listed("pages", entries, [](const json& page) {
      json summary = json::object();
      for (const char* key : kSummaryKeys) {
        if (page.contains(key)) summary[key] = page[key];
      }
      return summary;
    });
  }
  if (segments.size() == 3 && segments[1] == "pages") {
    for (const json& page : entries) {
      if (page.value("id", "") == segments[2]) return FakeResponse::json(200, quillo_core::util::dump(page));
    }
    return not_found();
  }
  if (segments.size() == 2 && (segments[1] == "context" || segments[1] == "audit" || segments[1] == "workflow")) {
    const auto& seeded = segments[1] == "context" ? contexts_ : segments[1] == "audit" ? audits_ : workflows_;
    auto found = seeded.find(site);
    if (found == seeded.end()) return not_found();
    return FakeResponse::json(200, quillo_core::util::dump(found->second));
  }
  return not_found();
}

void FakeOrvane::seed_site(json site) {
  std::lock_guard lock(mu_);
  sites_.push_back(std::move(site));
}

// The page must be a JSON object, or value() throws. One with only the id "p1" becomes a ready
// page titled "Page p1" without capabilities or warnings.
void FakeOrvane::seed_page(const std::string& site_id, json page) {
  const std::string id = page.value("id", "page");
  const json defaults = {{"id", id},
                         {"title", "Page " + id},
                         {"url", "https://www.example.com/" + id},
                         {"status", "ready"},
                         {"can_import_url", false},
                         {"site_id", site_id},
                         {"organization_id", default_connection().organization.id},
                         {"source_revision", "rev-1"},
                         {"fetched_at", 1'700'000'000'000},
                         {"capabilities", json::array()},
                         {"warnings", json::array()}};
  for (const auto& [key, value] : defaults.items()) {
    // A key that is present keeps its value, null included.
    if (!page.contains(key)) page[key] = value;
  }
  std::lock_guard lock(mu_);
  pages_[site_id].push_back(std::move(page));
}

void FakeOrvane::seed_context(const std::string& site_id, json context) {
  std::lock_guard lock(mu_);
  contexts_[site_id] = std::move(context);
}

void FakeOrvane::seed_audit(const std::string& site_id, json audit) {
  std::lock_guard lock(mu_);
  audits_[site_id] = std::move(audit);
}

void FakeOrvane::seed_workflow(const std::string& site_id, json manifest) {
  std::lock_guard lock(mu_);
  workflows_[site_id] = std::move(manifest);
}

void FakeOrvane::set_provider_policy(json reply) {
  std::lock_guard lock(mu_);
  // Replaces the whole reply of the policy endpoint, organization included, not only the inner
  // policy.
  provider_policy_ = std::move(reply);
}

void FakeOrvane::seed_knowledge(json item) {
  std::lock_guard lock(mu_);
  knowledge_.push_back(std::move(item));
}

FakeResponse FakeOrvane::company(const FakeRequest& request, std::string_view path) const {
  const Grant* grant = bearer(request);
  std::string organization = default_connection().organization.id;
  // The grant is dereferenced unchecked: run() has already refused requests without one.
  if (auto found = live_.find(grant->connection_id); found != live_.end()) organization = found->second.organization.id;
  const auto keys = query_keys(request.target);
  const auto given = [&](const char* name) -> const std::string* {
    // A malformed query gives nullptr for whatever name is asked, so the checks below stop before
    // they reach keys->size().
    if (!keys) return nullptr;
    auto found = keys->find(name);
    return found == keys->end() ? nullptr : &found->second;
  };
  if (path.ends_with("/search")) {
    const std::string* query = given("q");
    if (!query || keys->size() != 1) return FakeResponse::json(400, R"({"error":"bad_query"})");
    json items = json::array();
    // Seeded items are returned whatever the query says; nothing is searched.
    for (const json& item : knowledge_) items.push_back(item);
    return FakeResponse::json(200, quillo_core::util::dump(json{{"organization_id", organization},
                                                                {"query", *query},
                                                                {"items", std::move(items)},
                                                                {"warnings", json::array()}}));
  }
  const std::string* provider = given("provider");
  const std::string* auth_mode = given("auth_mode");
  if (!provider || !auth_mode || keys->size() != 2) return FakeResponse::json(400, R"({"error":"bad_route"})");
  if (provider_policy_) return FakeResponse::json(200, quillo_core::util::dump(*provider_policy_));
  const json policy = {{"revision", "policy-1"},
                       {"provider", *provider},
                       {"auth_mode", *auth_mode},
                       {"allowed", true},
                       {"reason_code", nullptr}};
  return FakeResponse::json(200,
                            quillo_core::util::dump(json{{"organization_id", organization}, {"provider_policy", policy}}));
}

void FakeOrvane::set_page_size(std::size_t entries) {
  std::lock_guard lock(mu_);
  // Must be at least 1: with 0 a non-empty list would return no entries and the same cursor again.
  page_size_ = entries;
}

void FakeOrvane::set_live_connection(const std::string& connection_id, quillo_core::orvane::QuilloConnection live) {
  std::lock_guard lock(mu_);
  live_[connection_id] = std::move(live);
}

void FakeOrvane::seed_tokens(const std::string& connection_id, std::vector<std::string> scopes, std::string access,
                             std::string refresh) {
  std::lock_guard lock(mu_);
  Grant grant{connection_id, std::move(scopes)};
  access_[std::move(access)] = grant;
  refresh_[std::move(refresh)] = std::move(grant);
}

quillo_core::orvane::QuilloConnection FakeOrvane::default_connection() {
  return {"conn-1", {"user-1", "Ann"}, {"org-1", "Acme"}, {"website:read", "brand:read"}};
}

quillo_core::orvane::Credentials FakeOrvane::seed_connection(MemoryCredentialStore& store, std::uint64_t expires_at,
                                                             quillo_core::orvane::QuilloConnection connection) {
  std::string access, refresh;
  {
    std::lock_guard lock(mu_);
    ++issued_;
    access = "access-" + std::to_string(issued_);
    refresh = "refresh-" + std::to_string(issued_);
  }
  quillo_core::orvane::Credentials saved{origin(), std::move(connection), access, refresh, expires_at};
  // Fills both sides: the service learns the tokens and the connection, while the store gets the
  // credentials and the index entry that leads to them, as stored_connection() reads them.
  seed_tokens(saved.connection.connection_id, saved.connection.scopes, access, refresh);
  set_live_connection(saved.connection.connection_id, saved.connection);
  store.seed(saved.account(), quillo_core::util::record_text(quillo_core::orvane::write_credentials(saved)));
  store.seed(quillo_core::orvane::OrvaneClient::index(origin()), saved.account());
  return saved;
}

void FakeOrvane::set_refresh_scope(std::string scope) {
  std::lock_guard lock(mu_);
  refresh_scope_ = std::move(scope);
}

void FakeOrvane::set_token_lifetime(std::uint64_t seconds) {
  std::lock_guard lock(mu_);
  // Only reported as expires_in. bearer() does not look at a token's age, so an access token works
  // until its connection is revoked.
  lifetime_ = seconds;
}

bool FakeOrvane::live(std::string_view access) const {
  std::lock_guard lock(mu_);
  return access_.find(access) != access_.end();
}

// Applies the scenario part by part through the setters above, so a throw leaves the earlier parts
// in place.
void FakeOrvane::load_scenario(const json& scenario) {
  auto bad = [](const std::string& what) { return std::runtime_error("fake Orvane scenario: " + what); };
  if (!scenario.is_object()) throw bad("not a JSON object");
  if (scenario.contains("delivery")) {
    if (!scenario["delivery"].is_boolean()) throw bad("\"delivery\" is not true or false");
    if (scenario["delivery"].get<bool>()) serve_delivery();
  }
  try {
    auto read_connection = [](const json& c) {
      quillo_core::orvane::QuilloConnection live = default_connection();
      // connection_id and scopes are required, as at() throws without them; a missing user or
      // organization keeps the default.
      live.connection_id = c.at("connection_id").get<std::string>();
      live.scopes = c.at("scopes").get<std::vector<std::string>>();
      if (c.contains("user")) {
        live.user = {c["user"].at("id").get<std::string>(), c["user"].at("display_name").get<std::string>()};
      }
      if (c.contains("organization")) {
        live.organization = {c["organization"].at("id").get<std::string>(),
                             c["organization"].at("name").get<std::string>()};
      }
      return live;
    };
    if (scenario.contains("sign_in")) {
      const json& s = scenario["sign_in"];
      SignIn sign_in;
      if (s.contains("connection")) sign_in.connection = read_connection(s["connection"]);
      if (s.contains("scope")) sign_in.token_scope = s["scope"].get<std::string>();
      sign_in.deny = s.value("deny", false);
      set_sign_in(std::move(sign_in));
    }
    for (const json& c : scenario.value("connections", json::array())) {
      const quillo_core::orvane::QuilloConnection live = read_connection(c);
      seed_tokens(live.connection_id, live.scopes, c.at("access").get<std::string>(),
                  c.at("refresh").get<std::string>());
      set_live_connection(live.connection_id, live);
    }
  } catch (const json::exception& e) {
    throw bad(std::string("a connection or the sign-in is malformed (") + e.what() + ")");
  }
  try {
    for (const json& site : scenario.value("sites", json::array())) seed_site(site);
    // Kept in a variable because items() only refers to the object; a temporary could be gone
    // before the loop body runs.
    const json pages = scenario.value("pages", json::object());
    for (const auto& [site, listed] : pages.items()) {
      for (const json& page : listed) {
        // This is a runtime_error, not a json::exception, so it passes the catch below with its
        // own message.
        if (!page.is_object()) throw bad("a page is not an object");
        seed_page(site, page);
      }
    }
    const json contexts = scenario.value("contexts", json::object());
    for (const auto& [site, context] : contexts.items()) seed_context(site, context);
    const json audits = scenario.value("audits", json::object());
    for (const auto& [site, audit] : audits.items()) seed_audit(site, audit);
    const json workflows = scenario.value("workflows", json::object());
    for (const auto& [site, manifest] : workflows.items()) seed_workflow(site, manifest);
    if (scenario.contains("provider_policy")) set_provider_policy(scenario["provider_policy"]);
    for (const json& item : scenario.value("knowledge", json::array())) seed_knowledge(item);
    if (scenario.contains("page_size")) set_page_size(scenario["page_size"].get<std::size_t>());
  } catch (const json::exception& e) {
    throw bad(std::string("the workspace is malformed (") + e.what() + ")");
  }
  if (!scenario.contains("replies")) return;
  if (!scenario["replies"].is_array()) throw bad("\"replies\" is not a list");
  for (const json& item : scenario["replies"]) {
    try {
      FakeResponse reply;
      reply.status = item.value("status", 200);
      const json& body = item.contains("body") ? item["body"] : json("");
      // A string body is sent as it stands, which allows text that is not valid JSON; other values
      // are serialized. A missing body is sent empty.
      reply.body = body.is_string() ? body.get<std::string>() : quillo_core::util::dump(body);
      const json headers = item.value("headers", json::object());
      for (const auto& [name, value] : headers.items()) {
        reply.headers.emplace_back(name, value.get<std::string>());
      }
      reply.delay = std::chrono::milliseconds(item.value("delay_ms", 0));
      if (item.contains("break_after")) reply.break_after = item["break_after"].get<std::size_t>();
      // Two entries for the same method and path are queued and answered in list order.
      script(item.at("method").get<std::string>(), item.at("path").get<std::string>(), std::move(reply));
    } catch (const json::exception& e) {
      throw bad(std::string("a reply is malformed (") + e.what() + ")");
    }
  }
}

std::vector<FakeRequest> FakeOrvane::log() const { return server_.requests(); }

std::vector<FakeRequest> FakeOrvane::log(std::string_view path) const {
  std::vector<FakeRequest> out;
  for (FakeRequest& r : server_.requests()) {
    // Compares the path as sent, escapes included, the way answer() chooses a route, and not
    // FakeRequest::path.
    if (target_path(r) == path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace quillo_test
