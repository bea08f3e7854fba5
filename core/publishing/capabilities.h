#pragma once
// What the current Orvane connection may do for article delivery, as the service
// answers GET /api/quillo/v1/capabilities: the granted scopes, one switch per
// feature and the service's limits. The front end reads it before it offers
// delivery; nothing here is kept between calls.
//
// Decoded by `decode` (unknown keys refused, every key required unless marked
// optional) and written for the front end with every key in declared order, an
// absent optional as null.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/publishing/errors.h"
#include "core/publishing/transport.h"
#include "core/util/json.h"
#include "core/util/record.h"

namespace quillo_core::publishing {

inline constexpr std::string_view kCapabilitiesPath = "/api/quillo/v1/capabilities";

// One feature switch.
struct CapabilityDecision {
  bool enabled = false;
  std::optional<std::string> reason_code;  // why it is off, as the service words it

  friend bool operator==(const CapabilityDecision&, const CapabilityDecision&) = default;
};

// The service's delivery limits, shown to the front end only: the local checks
// keep their own fixed limits.
struct ArticleLimits {
  std::uint64_t article_bytes = 0;
  std::uint64_t image_count = 0;
  std::uint64_t image_bytes = 0;
  std::uint64_t total_image_bytes = 0;
  std::uint64_t image_pixels = 0;

  friend bool operator==(const ArticleLimits&, const ArticleLimits&) = default;
};

struct PublishingCapabilities {
  std::uint8_t schema_version = 1;
  std::string organization_id;  // the connection's organization
  std::string actor_id;         // the signed-in person; reviewers are compared with it
  std::vector<std::string> scopes;
  // By feature name, any name the service sends ("read", "draft", "review",
  // "publish", "restore" and "follow_up" are the ones in use).
  std::map<std::string, CapabilityDecision> features;
  ArticleLimits limits;
  std::optional<std::string> provider_policy_revision;

  friend bool operator==(const PublishingCapabilities&, const PublishingCapabilities&) = default;
};

// Record readers (for decode); they throw util::RecordError.
CapabilityDecision read_decision(const util::RecordNode& node);
ArticleLimits read_limits(const util::RecordNode& node);
PublishingCapabilities read_capabilities(const util::RecordNode& node);

// Accepts a decoded answer for `identity` or refuses it with
// kInvalidOrOversizedResponse: schema version 1, the organization and actor of the
// identity's connection (byte for byte), and scopes that pass orvane::known_scopes. The
// features, limits and policy revision are not checked.
Delivery<void> check_capabilities(const PublishingCapabilities& capabilities, const PublishingIdentity& identity);

util::ordered_json to_record(const CapabilityDecision& decision);
util::ordered_json to_record(const ArticleLimits& limits);
util::ordered_json to_record(const PublishingCapabilities& capabilities);

}  // namespace quillo_core::publishing
