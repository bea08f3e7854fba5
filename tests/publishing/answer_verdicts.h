#pragma once
// What the delivery code makes of one service answer: decoded by `decode` with a
// record reader, then accepted or refused by the action's check.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/publishing/binding.h"
#include "core/publishing/decode.h"
#include "core/util/json.h"

namespace answer_verdicts {

using quillo_core::publishing::Delivery;
using quillo_core::publishing::ErrorText;
using quillo_core::publishing::PublicationBinding;
using quillo_core::publishing::PublishingError;
using quillo_core::util::json;

// The binding of a document with its draft d1 on site s1 of organization org.
inline PublicationBinding bound_binding() {
  PublicationBinding binding;
  binding.organization_id = "org";
  binding.site_id = "s1";
  binding.publish_target_id = "t1";
  binding.draft_id = "d1";
  return binding;
}

// Success when the answer is accepted; else the decoding's or the check's error.
template <class Read, class Check>
Delivery<void> verdict(const json& answer, Read read, Check check, const PublicationBinding& binding,
                       const json& request = json::object()) {
  auto decoded = quillo_core::publishing::decode(answer, read);
  if (!decoded) return Delivery<void>::fail(std::move(decoded.error));
  return check(*decoded, binding, request);
}

// Expects acceptance (`expected` none) or exactly the local error `expected`.
inline void expect_verdict(const std::string& label, const Delivery<void>& got,
                           const std::optional<ErrorText>& expected) {
  if (!expected) {
    EXPECT_TRUE(got) << label << ": " << got.error.code << " " << got.error.message;
  } else {
    ASSERT_FALSE(got) << label;
    EXPECT_EQ(got.error, quillo_core::publishing::failure(*expected)) << label;
  }
}

}  // namespace answer_verdicts
