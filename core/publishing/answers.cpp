/*
 * Compares one member of a JSON request with an expected text, using a lookup that gives null both
 * for a missing key and for a request that is not an object.
 */
#include "core/publishing/answers.h"

namespace quillo_core::publishing {

namespace {

const util::json* member(const util::json& request, std::string_view key) {
  if (!request.is_object()) return nullptr;
  auto found = request.find(key);
  return found == request.end() ? nullptr : &*found;
}

}  // namespace

bool names(const util::json& request, std::string_view key, std::string_view value) {
  const util::json* named = member(request, key);
  return named != nullptr && named->is_string() && named->get_ref<const std::string&>() == value;
}

bool agrees(const util::json& request, std::string_view key, std::string_view value) {
  // A member holding JSON null is present, so it disagrees.
  return member(request, key) == nullptr || names(request, key, value);
}

}  // namespace quillo_core::publishing
