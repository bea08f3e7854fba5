/*
 * Sends delivery requests to the service origin and image bytes to signed grants, both bound to
 * one identity. A caller takes that identity from identity() first and hands it back with every
 * later call; its epoch is the login attempt counter. A request compares the epoch before each
 * send and again once the answer is in, while an upload fetches the identity anew before and after
 * the transfer and compares the whole of it. Failures come back as Delivery values. The
 * credentials object is held by reference and must outlive the transport.
 */
#include "core/publishing/orvane_transport.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/util/ascii.h"
#include "core/util/http.h"
#include "core/util/strict_json.h"
#include "core/util/uri.h"
#include "core/util/uuid.h"
#include "core/website_fetch/address_checks.h"
#include "core/website_fetch/agent.h"

namespace quillo_core::publishing {

namespace {

class ClientCredentials final : public DeliveryCredentials {
 public:
  explicit ClientCredentials(std::shared_ptr<orvane::OrvaneClient> client) : client_(std::move(client)) {}

  const std::string& origin() const override { return client_->origin(); }
  util::Outcome<orvane::Granted> credentials(const std::optional<std::string>& rejected,
                                             std::optional<std::uint64_t> expected) override {
    return client_->credentials(rejected, expected);
  }
  // The temporary guard lasts until the end of the return statement, so the counter is copied out
  // while the state is still locked.
  std::uint64_t attempt() override { return client_->state().lock()->attempt; }
  std::chrono::milliseconds http_limit() const override { return client_->options().http_limit; }
  std::uint64_t now_seconds() const override { return client_->now_seconds(); }

 private:
  std::shared_ptr<orvane::OrvaneClient> client_;
};

template <class T>
Delivery<T> refuse(ErrorText text) {
  return Delivery<T>::fail(failure(text));
}

// Three ids decide; a difference in any other part of the connection is let through.
bool same_identity(const orvane::QuilloConnection& a, const orvane::QuilloConnection& b) {
  return a.connection_id == b.connection_id && a.user.id == b.user.id && a.organization.id == b.organization.id;
}

// Step 2 of a request: nothing that could change what the path names.
bool plain_path(std::string_view path) {
  if (path.find_first_of("#?\\") != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    // Whole segments are compared: "a/../b" fails at its second segment, while "a/..b" passes.
    // With no slash left, substr takes the rest, so the last segment is checked before the loop
    // ends.
    const std::size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// A header value that cannot break out of its line (and is not cut short at a NUL).
bool safe_header_value(std::string_view value) {
  // The length 3 is spelled out because the literal would otherwise end at its NUL, and NUL would
  // drop out of the search set.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The whole name must match, in either case, so a name that passes cannot bring a colon or line
// break into the header line built from it.
bool allowed_grant_header(std::string_view name) {
  for (std::string_view allowed : {"content-type", "x-upload-token", "x-upsert", "authorization"}) {
    if (util::equals_ascii_ignoring_case(name, allowed)) return true;
  }
  return false;
}

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::unique_ptr<DeliveryCredentials> client_credentials(std::shared_ptr<orvane::OrvaneClient> client) {
  return std::make_unique<ClientCredentials>(std::move(client));
}

Delivery<PublishingIdentity> OrvaneTransport::identity() {
  // With no rejected token and no expected counter, the login that is current now is taken, and
  // its counter becomes the epoch that later calls are held to.
  auto granted = credentials_.credentials(std::nullopt, std::nullopt);
  if (!granted) return refuse<PublishingIdentity>(kConnectToDeliver);
  return Delivery<PublishingIdentity>::ok(
      {credentials_.origin(), std::move(granted->credentials.connection), granted->attempt});
}

Delivery<util::json> OrvaneTransport::request(const PublishingIdentity& identity, std::string_view method,
                                              std::string_view path, const std::optional<util::json>& body,
                                              const std::optional<std::string>& key) {
  using Result = Delivery<util::json>;
  // The URL below is built from the credentials' origin, so an identity taken under another origin
  // has to stop here.
  if (identity.origin != credentials_.origin() || !path.starts_with(kDeliveryApiPrefix) || !plain_path(path)) {
    return refuse<util::json>(kInvalidDeliveryRequest);
  }
  const bool writes = method == "POST" || method == "PUT";
  if (writes) {
    if (!key || !util::parse_uuid(*key)) return refuse<util::json>(kMissingRequestKey);
  } else if (method != "GET") {
    return refuse<util::json>(kInvalidDeliveryRequest);
  }

  std::optional<std::string> text;
  if (body) {
    try {
      // The strict handler throws on text that is not valid UTF-8 instead of replacing it. The
      // limit then counts serialized bytes: 1,048,576 pass, one more is refused.
      text = body->dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
    } catch (const util::json::exception&) {
      return refuse<util::json>(kArticleNotEncodable);
    }
    if (text->size() > kMaxRequestBytes) return refuse<util::json>(kArticleOverTransferLimit);
  } else if (writes) {
    text = std::string();  // an empty body, sent with its length
  }

  util::HttpRequest http;
  http.method = std::string(method);
  http.url = credentials_.origin() + std::string(path);
  http.body = std::move(text);
  // A client limit of 3 s gives 3 s, one of 30 s gives 10 s. This holds for each send, so a
  // request repeated after a 401 may take twice as long.
  http.time_limit = std::min(kDeliverySendLimit, credentials_.http_limit());
  http.https_only = credentials_.origin().starts_with("https://");
  http.body_cap = kMaxAnswerBytes;

  auto granted = credentials_.credentials(std::nullopt, identity.epoch);
  if (!granted) return refuse<util::json>(kReopenDelivery);
  if (!same_identity(granted->credentials.connection, identity.connection)) {
    return refuse<util::json>(kOrganizationChanged);
  }

  util::HttpResponse answer;
  // At most two sends: a 401 on the first fetches new credentials, a 401 on the second leaves the
  // loop like any other answer. URL, body and key stay the same, and only the bearer line changes,
  // so the repeat carries the key of the first send.
  for (int send = 0; send < 2; ++send) {
    // Read again on each pass, since a new login may begin while credentials are being fetched.
    if (credentials_.attempt() != identity.epoch) return refuse<util::json>(kConnectionChangedText);
    const std::string& token = granted->credentials.access;
    if (!safe_header_value(token)) return refuse<util::json>(kInvalidDeliveryRequest);
    http.headers = {"Authorization: Bearer " + token, "Accept: application/json", "Content-Type: application/json"};
    if (key) http.headers.push_back("Idempotency-Key: " + *key);

    answer = util::http_exchange(http);
    if (!answer.responded()) return Result::fail(network_unavailable());
    if (answer.status != 401 || send == 1) break;

    // `token` refers into `granted`, which this assignment replaces. The optional parameter holds
    // its own copy of the token, and the reference is bound anew on the next pass.
    granted = credentials_.credentials(token, identity.epoch);
    if (!granted) return refuse<util::json>(kAuthorizationExpired);
    if (!same_identity(granted->credentials.connection, identity.connection)) {
      return refuse<util::json>(kOrganizationChanged);
    }
  }

  // An answer cut off on its way leaves the outcome as open as no answer at all.
  if (answer.body_state == util::HttpResponse::Body::Broken) return Result::fail(connection_lost());
  if (answer.body_state != util::HttpResponse::Body::Whole) return refuse<util::json>(kResponseUnreadable);
  // Tested before the status, so even a 200 is withheld when the login changed while the request
  // was under way.
  if (credentials_.attempt() != identity.epoch) return refuse<util::json>(kConnectionChangedDuringDelivery);
  // Tested before parsing, so a redirect keeps its own error whatever its body holds.
  if (answer.status >= 300 && answer.status <= 399) return refuse<util::json>(kRedirectRefused);
  // A gateway's or a busy service's answer often carries a page of its own, or nothing.
  const bool unavailable = answer.status == 502 || answer.status == 503 || answer.status == 504;
  util::json parsed;
  try {
    parsed = util::parse_strict_json(answer.body);
  } catch (const util::StrictJsonError&) {
    if (unavailable) return Result::fail(service_unavailable());
    return refuse<util::json>(kInvalidServiceResponse);
  }
  if (success(answer.status)) return Result::ok(std::move(parsed));
  // A 503 with {"error": {...}} goes on to service_error; a 503 with {"error": "busy"} or a list
  // counts as unavailable. The object test must come first, because a list has no members to look
  // up.
  if (unavailable && !(parsed.is_object() && parsed.contains("error") && parsed["error"].is_object())) {
    return Result::fail(service_unavailable());
  }
  return Result::fail(service_error(parsed));
}

Delivery<void> OrvaneTransport::upload(const PublishingIdentity& identity, const AssetGrant& grant,
                                       std::string_view bytes) {
  using Result = Delivery<void>;
  // The parameter hides the method of the same name, hence `this->`.
  auto current = this->identity();
  QUILLO_TRY(current);
  if (*current != identity) return Result::fail(failure(kConnectionChangedBeforeTransfer));

  // Two size rules apply: the grant's own maximum stays within kMaxGrantBytes, and the image
  // within the grant's maximum. A grant for 2,000 bytes refuses 2,001.
  if (!grant_not_expired(grant.expires_at, credentials_.now_seconds()) || grant.method != "PUT" ||
      grant.url.size() > kMaxGrantUrlBytes || grant.max_bytes > kMaxGrantBytes || bytes.size() > grant.max_bytes ||
      grant.headers.size() > kMaxGrantHeaders) {
    return Result::fail(failure(kUploadInstructions));
  }
  std::optional<util::Uri> uri = util::parse_uri(grant.url);
  if (!uri) return Result::fail(failure(kUploadDestination));

  const std::string& origin = credentials_.origin();
  const bool loopback = origin.starts_with("http://127.0.0.1:") && grant.url.starts_with(origin + "/");
  if (!loopback && (!util::equals_ascii_ignoring_case(uri->scheme.value_or(""), "https") ||
                    !website_fetch::validate_uri(*uri))) {
    return Result::fail(failure(kUploadNotSecure));
  }

  std::vector<std::string> lines;
  for (const auto& [name, value] : grant.headers) {
    if (!allowed_grant_header(name) || value.size() > kMaxGrantHeaderValueBytes ||
        value.find_first_of("\r\n") != std::string::npos) {
      return Result::fail(failure(kUploadHeaders));
    }
    if (value.find('\0') != std::string::npos) return Result::fail(failure(kUploadTransfer));
    lines.push_back(name + ": " + value);
  }
  // libcurl would add a form Content-Type of its own to a body it sends; a signed
  // destination may refuse any header it did not sign.
  const bool typed = std::any_of(grant.headers.begin(), grant.headers.end(), [](const auto& header) {
    return util::equals_ascii_ignoring_case(header.first, "content-type");
  });
  // A header name with a colon and no value tells libcurl to leave that header out.
  if (!typed) lines.emplace_back("Content-Type:");

  // Stays 0 when the private upload returns no answer, and the success test below refuses 0 like
  // any status outside 200 to 299.
  long status = 0;
  if (loopback) {
    util::HttpRequest http;
    http.method = "PUT";
    http.url = grant.url;
    http.headers = std::move(lines);
    http.body = std::string(bytes);
    http.time_limit = std::min(kLoopbackUploadLimit, 2 * credentials_.http_limit());
    http.https_only = false;
    http.reads_body = [](long) { return false; };
    status = util::http_exchange(http).status;
  } else {
    website_fetch::AgentRequest put;
    put.method = "PUT";
    put.uri = *uri;
    put.headers = std::move(lines);
    put.body = std::string(bytes);
    put.reads_body = [](long, std::string_view) { return false; };
    auto sent = website_fetch::private_upload_agent(uploads_).send(put);
    if (sent) status = sent->status;
  }
  if (!success(status)) return Result::fail(failure(kUploadNotConfirmed));

  // A transfer confirmed with a 200 still fails if the connection changed meanwhile; the bytes
  // already sent are not withdrawn.
  auto after = this->identity();
  QUILLO_TRY(after);
  if (*after != identity) return Result::fail(failure(kConnectionChangedDuringTransfer));
  return Result::ok();
}

}  // namespace quillo_core::publishing
