#include "core/brand_loom/preference.h"

#include "core/util/record.h"

namespace quillo_core::brand_loom {

util::json to_json(const BrandLoomPreference& p) {
  return {{"document_id", p.document_id},
          {"organization_id", p.organization_id},
          {"organization_name", p.organization_name},
          {"revision", p.revision}};
}

BrandLoomPreference preference_from_json(const util::json& value) {
  util::JsonFields<util::json> fields(value, "a Brand Loom preference");
  fields.refuse_unknown({"document_id", "organization_id", "organization_name", "revision"});
  return {fields.text("document_id"), fields.text("organization_id"), fields.text("organization_name"),
          fields.text("revision")};
}

}  // namespace quillo_core::brand_loom
