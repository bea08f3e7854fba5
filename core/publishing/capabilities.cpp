/*
 * Asks the service what the current connection may do and turns the answer into a checked
 * PublishingCapabilities. The JSON passes through decode to read_capabilities, which hands each
 * feature to read_decision and the limits to read_limits; check_capabilities then compares the
 * result with the identity that made the request. The to_record functions go the other way, from
 * the structs to ordered JSON. Nothing is shared between calls.
 */
#include "core/publishing/capabilities.h"

#include "core/orvane/scopes.h"
#include "core/publishing/client.h"
#include "core/publishing/decode.h"

namespace quillo_core::publishing {

namespace {

using util::or_null;
using util::ordered_json;
using util::RecordForm;
using util::RecordNode;
using util::RecordReader;
using util::RecordRules;
using util::UnknownKeys;

// Each list must hold exactly the keys its reader below asks for. Unknown keys are refused, so a
// field the service adds fails the whole answer until it is listed here.
constexpr std::string_view kDecisionFields[] = {"enabled", "reason_code"};
constexpr std::string_view kLimitsFields[] = {"article_bytes", "image_count", "image_bytes", "total_image_bytes",
                                              "image_pixels"};
constexpr std::string_view kCapabilitiesFields[] = {"schema_version", "organization_id", "actor_id",
                                                    "scopes",         "features",        "limits",
                                                    "provider_policy_revision"};

constexpr RecordRules kDecision{kDecisionFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kLimits{kLimitsFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kCapabilities{kCapabilitiesFields, UnknownKeys::Refuse, RecordForm::Object};

// Compared in check_capabilities, not while reading: an answer with version 2 still decodes if its
// fields fit, and is refused afterwards.
constexpr std::uint8_t kCapabilitiesVersion = 1;

}  // namespace

CapabilityDecision read_decision(const RecordNode& node) {
  RecordReader r(node, kDecision);
  return {r.boolean("enabled"), r.optional_text("reason_code")};
}

ArticleLimits read_limits(const RecordNode& node) {
  RecordReader r(node, kLimits);
  // The values are matched to ArticleLimits by position, not by name. All five have the same type,
  // so swapping two would compile and silently exchange the limits.
  return {r.number<std::uint64_t>("article_bytes"), r.number<std::uint64_t>("image_count"),
          r.number<std::uint64_t>("image_bytes"), r.number<std::uint64_t>("total_image_bytes"),
          r.number<std::uint64_t>("image_pixels")};
}

// Also filled by position, in the order PublishingCapabilities declares its members. A RecordError
// from a nested reader refuses the whole answer, so one malformed feature is not just left out.
PublishingCapabilities read_capabilities(const RecordNode& node) {
  RecordReader r(node, kCapabilities);
  return {r.number<std::uint8_t>("schema_version"),
          r.text("organization_id"),
          r.text("actor_id"),
          r.texts("scopes"),
          util::as_map(r.field("features"), read_decision),
          read_limits(r.field("limits")),
          r.optional_text("provider_policy_revision")};
}

Delivery<void> check_capabilities(const PublishingCapabilities& capabilities, const PublishingIdentity& identity) {
  const orvane::QuilloConnection& connection = identity.connection;
  // An answer about another organization or actor would offer the front end switches that do not
  // apply to this connection. All four conditions give the same error, so the caller cannot tell
  // which one failed.
  if (capabilities.schema_version != kCapabilitiesVersion ||
      capabilities.organization_id != connection.organization.id || capabilities.actor_id != connection.user.id ||
      !orvane::known_scopes(capabilities.scopes)) {
    return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  }
  return Delivery<void>::ok();
}

// ordered_json keeps insertion order, so the order of the assignments in these functions is the
// order of the keys written.
ordered_json to_record(const CapabilityDecision& decision) {
  ordered_json out = ordered_json::object();
  out["enabled"] = decision.enabled;
  out["reason_code"] = or_null(decision.reason_code);
  return out;
}

ordered_json to_record(const ArticleLimits& limits) {
  ordered_json out = ordered_json::object();
  out["article_bytes"] = limits.article_bytes;
  out["image_count"] = limits.image_count;
  out["image_bytes"] = limits.image_bytes;
  out["total_image_bytes"] = limits.total_image_bytes;
  out["image_pixels"] = limits.image_pixels;
  return out;
}

ordered_json to_record(const PublishingCapabilities& capabilities) {
  // Starts as an explicit object so that no features gives {} and not null. The source is a sorted
  // map, so feature names come out ascending, whatever order the service sent.
  ordered_json features = ordered_json::object();
  for (const auto& [name, decision] : capabilities.features) features[name] = to_record(decision);
  ordered_json out = ordered_json::object();
  out["schema_version"] = capabilities.schema_version;
  out["organization_id"] = capabilities.organization_id;
  out["actor_id"] = capabilities.actor_id;
  out["scopes"] = capabilities.scopes;
  out["features"] = std::move(features);
  out["limits"] = to_record(capabilities.limits);
  out["provider_policy_revision"] = or_null(capabilities.provider_policy_revision);
  return out;
}

Delivery<PublishingCapabilities> PublishingClient::capabilities() {
  using Result = Delivery<PublishingCapabilities>;
  // Fetched once and used for both the request and the check, so the answer is judged against the
  // same connection it was asked for.
  Delivery<PublishingIdentity> identity = transport_.identity();
  QUILLO_TRY(identity);
  Delivery<util::json> answer = transport_.request(*identity, "GET", kCapabilitiesPath, std::nullopt, std::nullopt);
  QUILLO_TRY(answer);
  Result capabilities = decode(*answer, read_capabilities);
  if (!capabilities) return capabilities;
  QUILLO_TRY(check_capabilities(*capabilities, *identity));
  return capabilities;
}

}  // namespace quillo_core::publishing
