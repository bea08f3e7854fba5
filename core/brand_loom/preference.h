#pragma once
// The Brand Loom preference of one document: which organization's knowledge the
// agent may search for it. Saved per document and copied into the company scope of
// an agent request.
#include <string>

#include "core/util/json.h"

namespace quillo_core::brand_loom {

struct BrandLoomPreference {
  std::string document_id;
  std::string organization_id;
  std::string organization_name;
  std::string revision;  // a random UUID, new at every change

  bool operator==(const BrandLoomPreference&) const = default;
};

// The JSON object value (keys in ascending byte order).
util::json to_json(const BrandLoomPreference& preference);
// Reads the object back: the four members required and strings, no other member.
// Throws util::JsonFieldError.
BrandLoomPreference preference_from_json(const util::json& value);

}  // namespace quillo_core::brand_loom
