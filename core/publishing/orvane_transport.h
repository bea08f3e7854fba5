#pragma once
// The delivery transport over the Orvane client: bearer authorization with one
// refresh after a rejected token, the check that the connection is still the one the
// delivery started with, the idempotency key, the size limits on what is sent and
// read, no redirects and a fixed time limit per send; and the image transfer to a
// signed grant, which carries none of the client's credentials.
//
// Agents (a new libcurl handle per call, nothing pooled):
// - delivery agent: every request; 10 s per send (never more than the client's own
//   HTTP limit, so a client built for tests is quick); redirects not followed; every
//   status an answer; no proxy of the environment for the loopback origin.
// - loopback upload agent: uploads to the client's own loopback origin; 20 s (twice
//   the send limit at most).
// - website_fetch::private_upload_agent: every other upload, with its address checks.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/orvane/client.h"
#include "core/publishing/transport.h"
#include "core/website_fetch/net_env.h"

namespace quillo_core::publishing {

// The longest answer body read (16 MiB) and request body sent (1 MiB), in bytes.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxRequestBytes = 1024 * 1024;
// The upload grant's limits.
inline constexpr std::size_t kMaxGrantUrlBytes = 8192;
inline constexpr std::uint64_t kMaxGrantBytes = 10 * 1024 * 1024;
inline constexpr std::size_t kMaxGrantHeaders = 8;
inline constexpr std::size_t kMaxGrantHeaderValueBytes = 16384;
// The time limits of a send and of a loopback upload.
inline constexpr std::chrono::milliseconds kDeliverySendLimit{10000};
inline constexpr std::chrono::milliseconds kLoopbackUploadLimit{20000};

// What the transport uses of the Orvane client. The commands always hand it the
// client itself (client_credentials); tests hand it a double.
class DeliveryCredentials {
 public:
  virtual ~DeliveryCredentials() = default;
  // The service origin.
  virtual const std::string& origin() const = 0;
  // The current credentials and the attempt counter they were read under (see
  // OrvaneClient::credentials); only the fact of a failure is used.
  virtual util::Outcome<orvane::Granted> credentials(const std::optional<std::string>& rejected,
                                                     std::optional<std::uint64_t> expected) = 0;
  // The login attempt counter, read under the client's state lock.
  virtual std::uint64_t attempt() = 0;
  // The client's own HTTP limit; the transport's limits never exceed it.
  virtual std::chrono::milliseconds http_limit() const = 0;
  // The wall clock in whole seconds since the Unix epoch.
  virtual std::uint64_t now_seconds() const = 0;
};

// The Orvane client as DeliveryCredentials.
std::unique_ptr<DeliveryCredentials> client_credentials(std::shared_ptr<orvane::OrvaneClient> client);

class OrvaneTransport final : public PublishingTransport {
 public:
  // `uploads` is what private uploads reach the network through (production unless
  // a test gives its stand-ins; the address checks run either way).
  explicit OrvaneTransport(DeliveryCredentials& credentials,
                           website_fetch::NetEnv uploads = website_fetch::NetEnv::production())
      : credentials_(credentials), uploads_(std::move(uploads)) {}

  Delivery<PublishingIdentity> identity() override;
  Delivery<util::json> request(const PublishingIdentity& identity, std::string_view method, std::string_view path,
                               const std::optional<util::json>& body, const std::optional<std::string>& key) override;
  Delivery<void> upload(const PublishingIdentity& identity, const AssetGrant& grant, std::string_view bytes) override;

 private:
  DeliveryCredentials& credentials_;
  website_fetch::NetEnv uploads_;
};

}  // namespace quillo_core::publishing
