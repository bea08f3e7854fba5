/*
 * Accepts or refuses a granted scope list as a whole: one repeated, missing or unlisted scope is
 * enough to refuse it.
 */
#include "core/orvane/scopes.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace quillo_core::orvane {

namespace {

constexpr std::string_view kKnown[] = {"website:read",  "brand:read",     "article:read",
                                       "article:draft", "article:review", "article:publish"};

}  // namespace

bool known_scopes(const std::vector<std::string>& scopes) {
  // The set holds views into `scopes`, and a repeated scope makes it smaller than the list: two
  // equal entries leave one.
  const std::set<std::string_view> distinct(scopes.begin(), scopes.end());
  if (scopes.empty() || distinct.size() < scopes.size()) return false;
  if (!distinct.contains("website:read") || !distinct.contains("brand:read")) return false;
  return std::ranges::all_of(distinct, [](std::string_view scope) { return std::ranges::find(kKnown, scope) != std::end(kKnown); });
}

}  // namespace quillo_core::orvane
