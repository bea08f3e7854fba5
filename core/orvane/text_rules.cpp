/*
 * Checks texts by byte length and control characters, with id adding its own limit and the two dot
 * names to what bounded refuses.
 */
#include "core/orvane/text_rules.h"

#include <string>

#include "core/util/unicode.h"

namespace quillo_core::orvane {

util::Outcome<void> id(std::string_view text) {
  if (!bounded(text, kMaxIdentifierBytes) || text == "." || text == "..") {
    return util::Outcome<void>::fail(std::string(kInvalidIdentifier));
  }
  return util::Outcome<void>::ok();
}

bool bounded(std::string_view text, std::size_t max) {
  return !text.empty() && text.size() <= max && !util::has_control_char(text);
}

}  // namespace quillo_core::orvane
