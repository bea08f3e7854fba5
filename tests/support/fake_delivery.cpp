/*
 * Stands in for the credentials and the transport of delivery code, holding scripted state in
 * memory and logging what it is asked. FakeCredentials models a connection as an epoch plus a
 * numbered token, and checks scripted failures, then the epoch, then the rejected token.
 * FakeTransport answers from queues first and a handler second. Each class guards its scripts and
 * logs with its own mutex, and the getters return copies, so a test can inspect them while other
 * threads work.
 */
#include "tests/support/fake_delivery.h"

#include "core/orvane/client.h"

namespace quillo_test {

using quillo_core::orvane::Granted;
using quillo_core::orvane::QuilloConnection;
using quillo_core::util::Outcome;

// ---- FakeCredentials --------------------------------------------------------------

QuilloConnection FakeCredentials::delivery_connection() {
  return {"conn-1",
          {"user-1", "Ann"},
          {"org-1", "Acme"},
          {"website:read", "brand:read", "article:read", "article:draft", "article:review", "article:publish"}};
}

FakeCredentials::FakeCredentials(std::string origin, QuilloConnection connection)
    : origin_(std::move(origin)), connection_(std::move(connection)) {}

// Each call is logged, also one that fails. A failing call returns before the token step, so it
// never issues a new token.
Outcome<Granted> FakeCredentials::credentials(const std::optional<std::string>& rejected,
                                              std::optional<std::uint64_t> expected) {
  std::lock_guard lock(mu_);
  calls_.push_back({rejected, expected});
  if (failures_ > 0) {
    --failures_;
    return Outcome<Granted>::fail(std::string(quillo_core::orvane::kConnectToContinue));
  }
  // A caller that began in epoch 1 and asks again after bump_epoch has made it 2 gets
  // kConnectionChanged. A caller that passes no expected epoch is granted the current one.
  if (expected && *expected != epoch_) {
    return Outcome<Granted>::fail(std::string(quillo_core::orvane::kConnectionChanged));
  }
  const std::string current = "tok-" + std::to_string(issued_);
  // Only rejecting the current token issues another. With issued_ at 1, rejecting "tok-1" gives
  // "tok-2"; a second caller still rejecting "tok-1" also gets "tok-2", so late rejections do not
  // use up tokens.
  if (rejected && *rejected == current) ++issued_;
  // The expiry lies an hour after the fake clock, not the real one; set_now moves it for later
  // grants.
  quillo_core::orvane::Credentials saved{origin_, connection_, "tok-" + std::to_string(issued_), "refresh",
                                         now_ + 3600};
  return Outcome<Granted>::ok({epoch_, std::move(saved)});
}

std::uint64_t FakeCredentials::attempt() {
  std::lock_guard lock(mu_);
  return epoch_;
}

std::uint64_t FakeCredentials::now_seconds() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeCredentials::bump_epoch() {
  std::lock_guard lock(mu_);
  ++epoch_;
}

void FakeCredentials::set_connection(QuilloConnection connection) {
  std::lock_guard lock(mu_);
  connection_ = std::move(connection);
}

// Replaces the remaining count rather than adding to it, so 0 cancels failures not yet used.
void FakeCredentials::fail_next(std::size_t count) {
  std::lock_guard lock(mu_);
  failures_ = count;
}

void FakeCredentials::set_now(std::uint64_t seconds) {
  std::lock_guard lock(mu_);
  now_ = seconds;
}

std::string FakeCredentials::token() const {
  std::lock_guard lock(mu_);
  return "tok-" + std::to_string(issued_);
}

std::vector<FakeCredentials::Call> FakeCredentials::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// ---- FakeTransport ----------------------------------------------------------------

FakeTransport::FakeTransport()
    : identity_{"http://127.0.0.1:9", FakeCredentials::delivery_connection(), 1} {}

void FakeTransport::set_identity(publishing::PublishingIdentity identity) {
  std::lock_guard lock(mu_);
  identity_ = std::move(identity);
  identity_error_.reset();
}

// Unlike set_identity, this leaves an error set by fail_identity in force.
void FakeTransport::set_scopes(std::vector<std::string> scopes) {
  std::lock_guard lock(mu_);
  identity_.connection.scopes = std::move(scopes);
}

void FakeTransport::fail_identity(publishing::PublishingError error) {
  std::lock_guard lock(mu_);
  identity_error_ = std::move(error);
}

// Gives the stored identity even while identity() is scripted to fail.
publishing::PublishingIdentity FakeTransport::current_identity() const {
  std::lock_guard lock(mu_);
  return identity_;
}

void FakeTransport::answer(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(mu_);
  // Method and path together form the key and must match a request exactly, including any query
  // text in the path.
  answers_[{std::move(method), std::move(path)}].push_back(std::move(answer));
}

void FakeTransport::handle(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void FakeTransport::fail_upload(publishing::PublishingError error) {
  std::lock_guard lock(mu_);
  upload_errors_.push_back(std::move(error));
}

std::vector<FakeTransport::Request> FakeTransport::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<FakeTransport::Upload> FakeTransport::uploads() const {
  std::lock_guard lock(mu_);
  return uploads_;
}

publishing::Delivery<publishing::PublishingIdentity> FakeTransport::identity() {
  std::lock_guard lock(mu_);
  if (identity_error_) return publishing::Delivery<publishing::PublishingIdentity>::fail(*identity_error_);
  return publishing::Delivery<publishing::PublishingIdentity>::ok(identity_);
}

FakeTransport::Answer FakeTransport::request(const publishing::PublishingIdentity& identity, std::string_view method,
                                             std::string_view path, const std::optional<quillo_core::util::json>& body,
                                             const std::optional<std::string>& key) {
  // The arguments are copied because the log outlives the call and the string views may not.
  Request sent{identity, std::string(method), std::string(path), body, key};
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Logged before an answer is chosen, so requests with nothing scripted appear too.
    requests_.push_back(sent);
    auto queued = answers_.find({sent.method, sent.path});
    if (queued != answers_.end() && !queued->second.empty()) {
      // Each queued answer serves one request. Once the queue is empty, the same method and path
      // fall through to the handler.
      Answer answer = std::move(queued->second.front());
      queued->second.pop_front();
      return answer;
    }
    // The handler is copied here and run after the lock is released, so it may call this object's
    // own methods, such as requests() or answer(), without deadlocking on mu_.
    handler = handler_;
  }
  if (handler) return handler(sent);
  return Answer::fail(publishing::failure(publishing::code::kDeliveryFailed,
                                          "FakeTransport: nothing scripted for " + sent.method + " " + sent.path));
}

publishing::Delivery<void> FakeTransport::upload(const publishing::PublishingIdentity& identity,
                                                 const publishing::AssetGrant& grant, std::string_view bytes) {
  std::lock_guard lock(mu_);
  // The upload is recorded before a scripted error is applied, so uploads() counts failed attempts
  // as well.
  uploads_.push_back({identity, grant, std::string(bytes)});
  if (!upload_errors_.empty()) {
    publishing::PublishingError error = std::move(upload_errors_.front());
    upload_errors_.pop_front();
    return publishing::Delivery<void>::fail(std::move(error));
  }
  return publishing::Delivery<void>::ok();
}

}  // namespace quillo_test
