/*
 * Pins the errors handed back by failed delivery steps: their exact JSON text, the wording chosen
 * for a service code, and which codes count as definitive refusals. The cases build errors with
 * failure or network_unavailable and compare whole dumps, so key order, the retryable flag and
 * null ids are part of what is checked. Lookups by code are also tried with near misses such as a
 * lower-case spelling. The cases share no state.
 */
#include "core/publishing/errors.h"

#include <gtest/gtest.h>

#include "core/util/json.h"

namespace {

using namespace quillo_core::publishing;
using quillo_core::util::dump;
using quillo_core::util::ordered_json;

TEST(PublishingError, LocalErrorsAreNotRetryableAndCarryNullIds) {
  EXPECT_EQ(dump(ordered_json(failure(kHistoryFull))),
            R"({"code":"LOCAL_STATE_FULL","message":"This document's delivery history has reached its local limit.",)"
            R"("retryable":false,"request_id":null,"operation_id":null})");
  // A caller may pass a code with its text or a single ErrorText; both forms must give equal
  // errors.
  EXPECT_EQ(failure("X", "y"), failure(ErrorText{"X", "y"}));
}

TEST(PublishingError, NetworkUnavailableIsTheOneRetryableLocalError) {
  PublishingError error = network_unavailable();
  EXPECT_EQ(error.code, "NETWORK_UNAVAILABLE");
  EXPECT_EQ(dump(ordered_json(error)),
            R"({"code":"NETWORK_UNAVAILABLE","message":"Orvane did not confirm the request. Your saved operation key )"
            R"(will be reused when you retry.","retryable":true,"request_id":null,"operation_id":null})");
}

TEST(PublishingError, ServiceIdsAreWrittenWhenPresent) {
  PublishingError error = failure(code::kSiteUnsupported, service_message(code::kSiteUnsupported));
  // Only the flag and the request id are set after construction. The operation id still prints as
  // null, so each id is written on its own.
  error.retryable = true;
  error.request_id = "req_1";
  EXPECT_EQ(dump(ordered_json(error)),
            R"({"code":"SITE_UNSUPPORTED","message":"This site does not support connected delivery yet.",)"
            R"("retryable":true,"request_id":"req_1","operation_id":null})");
}

TEST(PublishingError, ServiceCodesMapToLocalMessages) {
  EXPECT_EQ(service_message("SCOPE_REQUIRED"), "Enable delivery access for this connection.");
  EXPECT_EQ(service_message("OPERATION_IN_PROGRESS"), "A publication is already running. Check its status.");
  // Any other usable code, and the local code sharing a message, get the generic text.
  for (auto other : {"TEMPLATE_CHANGED", "ASSET_INVALID", "scope_required"}) {
    EXPECT_EQ(service_message(other),
              "Orvane could not complete this delivery step. Your local document is preserved.")
        << other;
  }
  EXPECT_EQ(failure(kStepFailed).message, service_message("PROVIDER_NOT_ALLOWED"));
  // Same text, distinct codes.
  EXPECT_EQ(kVaultUnavailable.message, kLocalFolderUnavailable.message);
  EXPECT_NE(kVaultUnavailable.code, kLocalFolderUnavailable.code);
}

TEST(PublishingError, DefinitiveRefusals) {
  // Codes with a message of their own are not all refusals, and case counts.
  EXPECT_TRUE(definitive_refusal("TEMPLATE_CHANGED"));
  EXPECT_TRUE(definitive_refusal("SCOPE_REQUIRED"));
  // OPERATION_IN_PROGRESS has its own message yet is no refusal, while TEMPLATE_CHANGED gets the
  // generic text yet is one, so neither lookup can be derived from the other.
  for (auto kept : {"OPERATION_IN_PROGRESS", "SOURCE_CONFLICT", "DELIVERY_FAILED", "template_changed"}) {
    EXPECT_FALSE(definitive_refusal(kept)) << kept;
  }
}

}  // namespace
