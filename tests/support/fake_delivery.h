#pragma once
// Doubles for the delivery code's two seams:
//
// FakeCredentials stands in for the Orvane client under OrvaneTransport. It issues
// "tok-1", and the next token ("tok-2", ...) when asked again with the current token
// as the rejected one; `bump_epoch` is the hook a fake route calls to change the
// connection mid-request; `fail_next` scripts failures.
//
//   quillo_test::FakeCredentials credentials(orvane.origin());
//   quillo_core::publishing::OrvaneTransport transport(credentials);
//
// FakeTransport is a PublishingTransport in memory, for the delivery actions above
// the transport: a scripted identity, answers or errors per method and path (or a
// handler), and a log of every request and upload.
//
//   quillo_test::FakeTransport transport;
//   transport.answer("POST", "/api/quillo/v1/drafts", Answer::ok(json{{"id", "d-1"}}));
//   ... run the action ...
//   transport.requests()[0].key;
//
// Link with `LIBS quillo_test_delivery`.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/orvane/connection.h"
#include "core/publishing/orvane_transport.h"
#include "core/publishing/transport.h"

namespace quillo_test {

namespace publishing = quillo_core::publishing;

class FakeCredentials final : public publishing::DeliveryCredentials {
 public:
  // The connection of FakeOrvane::default_connection() with the delivery scopes.
  static quillo_core::orvane::QuilloConnection delivery_connection();

  explicit FakeCredentials(std::string origin, quillo_core::orvane::QuilloConnection connection = delivery_connection());

  const std::string& origin() const override { return origin_; }
  quillo_core::util::Outcome<quillo_core::orvane::Granted> credentials(const std::optional<std::string>& rejected,
                                                                       std::optional<std::uint64_t> expected) override;
  std::uint64_t attempt() override;
  std::chrono::milliseconds http_limit() const override { return http_limit_; }
  std::uint64_t now_seconds() const override;

  // Raises the attempt counter, as a sign-in, cancel or disconnect does.
  void bump_epoch();
  // The connection handed out from now on.
  void set_connection(quillo_core::orvane::QuilloConnection connection);
  // The next `count` calls of credentials() fail.
  void fail_next(std::size_t count = 1);
  void set_now(std::uint64_t seconds);
  // The time limit of each HTTP exchange (300 ms unless set).
  void set_http_limit(std::chrono::milliseconds limit) { http_limit_ = limit; }
  // The current access token.
  std::string token() const;

  // Every credentials() call: the rejected token and the expected epoch.
  struct Call {
    std::optional<std::string> rejected;
    std::optional<std::uint64_t> expected;
  };
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mu_;
  std::string origin_;
  quillo_core::orvane::QuilloConnection connection_;
  std::uint64_t epoch_ = 1;
  std::size_t issued_ = 1;
  std::size_t failures_ = 0;
  std::uint64_t now_ = 1'700'000'000;
  std::chrono::milliseconds http_limit_{300};
  std::vector<Call> calls_;
};

class FakeTransport final : public publishing::PublishingTransport {
 public:
  using Answer = publishing::Delivery<quillo_core::util::json>;

  struct Request {
    publishing::PublishingIdentity identity;
    std::string method;
    std::string path;
    std::optional<quillo_core::util::json> body;
    std::optional<std::string> key;
  };
  struct Upload {
    publishing::PublishingIdentity identity;
    publishing::AssetGrant grant;
    std::string bytes;
  };
  using Handler = std::function<Answer(const Request&)>;

  // Identity: FakeCredentials::delivery_connection() at a test origin, epoch 1.
  FakeTransport();

  void set_identity(publishing::PublishingIdentity identity);
  void set_scopes(std::vector<std::string> scopes);
  // identity() fails with `error` from now on (until set_identity).
  void fail_identity(publishing::PublishingError error);
  publishing::PublishingIdentity current_identity() const;

  // Queues an answer for `method` `path` (first in, first out).
  void answer(std::string method, std::string path, Answer answer);
  // Answers requests nothing is queued for; without one they fail with
  // DELIVERY_FAILED and a message naming the request.
  void handle(Handler handler);
  // The next uploads fail with `error`, in order; later ones succeed.
  void fail_upload(publishing::PublishingError error);

  std::vector<Request> requests() const;
  std::vector<Upload> uploads() const;

  publishing::Delivery<publishing::PublishingIdentity> identity() override;
  Answer request(const publishing::PublishingIdentity& identity, std::string_view method, std::string_view path,
                 const std::optional<quillo_core::util::json>& body, const std::optional<std::string>& key) override;
  publishing::Delivery<void> upload(const publishing::PublishingIdentity& identity,
                                    const publishing::AssetGrant& grant, std::string_view bytes) override;

 private:
  mutable std::mutex mu_;
  publishing::PublishingIdentity identity_;
  std::optional<publishing::PublishingError> identity_error_;
  std::map<std::pair<std::string, std::string>, std::deque<Answer>> answers_;
  Handler handler_;
  std::deque<publishing::PublishingError> upload_errors_;
  std::vector<Request> requests_;
  std::vector<Upload> uploads_;
};

}  // namespace quillo_test
