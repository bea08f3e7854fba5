// The client's tokens: the token request, the credentials every request uses
// (refreshed when needed), saving them, and giving up the connection.
#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "core/orvane/client.h"
#include "core/orvane/service_texts.h"
#include "core/orvane/token.h"
#include "core/util/record.h"
#include "core/util/strict_json.h"

namespace quillo_core::orvane {

namespace {

using util::Outcome;

constexpr std::string_view kTokenPath = "/api/oauth/token";

Outcome<TokenResponse> token_failure(std::string_view text) { return Outcome<TokenResponse>::fail(std::string(text)); }

}  // namespace

// Posts the form as JSON and turns each outcome into a checked reply or an error text. The text
// kAuthorizationExpired has a second role: credentials compares against it to decide whether to
// drop the saved connection, so it must stay reserved for a grant the service refused.
Outcome<TokenResponse> OrvaneClient::token(const std::vector<std::pair<std::string, std::string>>& form) {
  std::string body;
  try {
    util::json object = util::json::object();  // its keys in ascending byte order
    for (const auto& [key, value] : form) object[key] = value;
    body = object.dump();  // strict: a value that is not UTF-8 throws
  } catch (const std::exception&) {
    return token_failure(kCouldNotPrepareToken);
  }

  util::HttpRequest request;
  request.method = "POST";
  request.headers = {"Content-Type: application/json", "Accept: application/json"};
  request.body = std::move(body);
  request.body_cap = kMaxTokenReplyBytes;
  // Must cover each status whose body is used below, that is 200 and 400.
  request.reads_body = [](long status) { return status == 200 || status == 400; };
  const util::HttpResponse response = send(kTokenPath, std::move(request));

  if (response.status == 200) {
    const std::string* text = whole_utf8_body(response);
    if (!text) return token_failure(kInvalidOrOversizedResponse);
    TokenResponse reply;
    try {
      reply = util::read_record_text(*text, read_token_response);
    } catch (const std::exception&) {
      return token_failure(kInvalidResponse);
    }
    // A reply can have the right shape and still hold unusable values, so callers receive it only
    // after this check.
    if (auto checked = check_token_response(reply); !checked) return token_failure(checked.error);
    return Outcome<TokenResponse>::ok(std::move(reply));
  }
  if (response.status == 400) {
    const std::string* text = whole_utf8_body(response);
    if (!text) return token_failure(kInvalidTokenResponse);
    util::json value;
    try {
      value = util::parse_strict_json(*text);
    } catch (const std::exception&) {
      return token_failure(kInvalidTokenResponse);
    }
    // The order of the tests matters: operator[] would throw on an array and would insert a
    // missing key into an object.
    const bool invalid_grant = value.is_object() && value.contains("error") && value["error"] == "invalid_grant";
    return token_failure(invalid_grant ? kAuthorizationExpired : kTokenRequestFailed);
  }
  return token_failure(status_text(response.status));
}

// The returned pair replaces the old one. credentials saves it, while disconnect only uses its
// access token for the revocation.
Outcome<TokenResponse> OrvaneClient::refresh_tokens(const std::string& refresh_token) {
  return token({{"client_id", std::string(kClientId)},
                {"grant_type", "refresh_token"},
                {"refresh_token", refresh_token}});
}

// Makes two writes: the credentials under their account name, then the index entry for this origin
// that names the account. With the index last, it is not pointed at an account before that account
// is stored; if the index write fails, the account entry is removed again.
Outcome<void> OrvaneClient::persist(const Credentials& credentials) {
  std::string account;
  std::string text;
  try {
    account = credentials.account();
    text = util::record_text(write_credentials(credentials));
  } catch (const std::exception&) {
    return Outcome<void>::fail(std::string(kCouldNotSave));
  }
  if (auto stored = store_->put(account, text); !stored) return stored;
  if (auto pointed = store_->put(index(origin_), account); !pointed) {
    (void)store_->remove(account);
    return pointed;
  }
  return Outcome<void>::ok();
}

// Returns credentials ready for use, refreshing them first when needed. refresh_ is held
// throughout, so refreshes run one at a time, while state_ is released during the network call so
// that others can still read the state. The lock order is refresh_ first, then state_.
Outcome<Granted> OrvaneClient::credentials(const std::optional<std::string>& rejected,
                                           std::optional<std::uint64_t> expected) {
  auto fail = [](std::string text) { return Outcome<Granted>::fail(std::move(text)); };
  auto refreshing = refresh_.lock();

  Credentials current;
  std::uint64_t attempt = 0;
  {
    auto state = state_.lock();
    // `expected` lets a caller insist on the connection it saw earlier; a moved attempt number
    // ends the call before any token is handed out.
    if (expected && *expected != state->attempt) return fail(std::string(kConnectionChanged));
    if (auto loaded = load(*state); !loaded) return fail(loaded.error);
    if (!state->credentials) return fail(std::string(kConnectToContinue));
    current = *state->credentials;
    attempt = state->attempt;
  }

  const std::uint64_t now = now_seconds();
  // A rejected token forces a refresh only while it is still the current one. If a caller was
  // refused with A while another call replaced A by B, it finds B here and gets it without a
  // second refresh.
  const bool due = current.expires_at <= now + kRefreshMargin || (rejected && *rejected == current.access);
  if (!due) return Outcome<Granted>::ok({attempt, std::move(current)});

  auto reply = refresh_tokens(current.refresh);
  if (!reply) {
    auto state = state_.lock();
    // Only a refused grant clears the connection. Other failures, such as a server error, leave it
    // in place for a later try, and a moved attempt means the state is no longer this call's to
    // change.
    if (state->attempt == attempt && reply.error == kAuthorizationExpired) {
      auto cleared = clear(*state);
      state->status.kind = kExpired;
      state->status.connection.reset();
      state->status.error = cleared ? reply.error : cleared.error;
    }
    return fail(reply.error);
  }

  std::vector<std::string> scopes = split_scopes(reply->scope);
  for (const std::string& scope : scopes) {
    const auto& granted = current.connection.scopes;
    // Scopes may shrink on a refresh but not grow: with "a" and "b" granted, "a" passes and "a c"
    // fails.
    if (std::find(granted.begin(), granted.end(), scope) == granted.end()) return fail(std::string(kScopeUpgrade));
  }
  Credentials renewed = current;
  renewed.connection.scopes = std::move(scopes);
  renewed.access = reply->access_token;
  renewed.refresh = reply->refresh_token;
  // The clock is read again because the request took time; at 1,000 with a lifetime of 3,600 the
  // expiry is 4,600.
  renewed.expires_at = now_seconds() + reply->expires_in;

  auto state = state_.lock();
  const bool changed = state->attempt != attempt;
  // The attempt also moves when a sign-in starts or is cancelled while the saved
  // connection stays. The service has already retired the refresh token that is
  // saved, so the new pair is kept whenever the same connection is still in place;
  // only a cleared or replaced connection drops it.
  if (changed && !(state->credentials && state->credentials->account() == current.account() &&
                   state->credentials->refresh == current.refresh)) {
    return fail(std::string(kConnectionChanged));
  }
  // The old refresh token is already retired and the new one could not be stored, so the
  // connection is given up and shown as failed.
  if (auto saved = persist(renewed); !saved) {
    (void)clear(*state);
    state->status.kind = kFailed;
    state->status.connection.reset();
    state->status.error = saved.error;
    return fail(saved.error);
  }
  state->credentials = renewed;
  // The pair is kept, but the caller still gets an error because the attempt it started under has
  // passed.
  if (changed) return fail(std::string(kConnectionChanged));
  return Outcome<Granted>::ok({attempt, std::move(renewed)});
}

// Works in two phases: the local connection is cleared under state_, then the copy in `saved` is
// used to revoke it at the service. The local part therefore doesn't wait for the network, and a
// failed revocation only adds an error to the status.
OrvaneConnectionStatus OrvaneClient::disconnect() {
  std::optional<Credentials> saved;
  std::uint64_t attempt = 0;
  {
    auto state = state_.lock();
    auto loaded = load(*state);
    // Tells a credentials call in flight that the connection changed, so that it does not hand out
    // its renewed tokens.
    ++state->attempt;
    saved = state->credentials;
    auto cleared = clear(*state);
    OrvaneConnectionStatus& status = state->status;
    status = OrvaneConnectionStatus{};
    status.origin = origin_;
    // The status was just reset, so errors are put in afterwards; a load failure takes precedence
    // over a failure to clear.
    if (!loaded) {
      status.error = loaded.error;
    } else if (!cleared) {
      status.error = cleared.error;
    }
    attempt = state->attempt;
    if (!saved) return status;
  }

  bool confirmed = false;
  {
    // Taken only after state_ is released: credentials locks refresh_ and then state_, and holding
    // them the other way round could deadlock.
    auto refreshing = refresh_.lock();
    auto revoke = [&](const std::string& token) {
      util::HttpRequest request;
      request.method = "DELETE";
      request.headers = {"Authorization: Bearer " + token};
      request.reads_body = [](long) { return false; };
      return send(kConnectionPath, std::move(request)).status;
    };
    std::optional<std::string> token = saved->access;
    bool refreshed = false;
    // A token near its expiry is refreshed before use. If that fails, `token` is empty and no
    // revocation is sent.
    if (saved->expires_at <= now_seconds() + kRefreshMargin) {
      auto reply = refresh_tokens(saved->refresh);
      token = reply ? std::optional<std::string>(reply->access_token) : std::nullopt;
      refreshed = true;
    }
    if (token) {
      long status = revoke(*token);
      // A 401 gets one more try with a fresh token, unless the token was already fresh, so at most
      // two DELETE requests go out.
      if (status == 401 && !refreshed) {
        auto reply = refresh_tokens(saved->refresh);
        if (reply) status = revoke(reply->access_token);
      }
      confirmed = status == 204;
    }
  }
  if (!confirmed) {
    auto state = state_.lock();
    // If a sign-in has begun meanwhile, the attempt differs and its status is left alone.
    if (state->attempt == attempt) state->status.error = std::string(kRevocationUnconfirmed);
  }
  return snapshot();
}

}  // namespace quillo_core::orvane
