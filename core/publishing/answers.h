#pragma once
// Small pieces shared by the records of delivery answers: membership in a fixed
// value set and agreement between an answer and the front end's request (every
// comparison byte for byte, letter case included), and writing a list of records.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

#include "core/util/json.h"

namespace quillo_core::publishing {

// True when `value` is one of `set`.
template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

// True when `request` is an object whose member `key` is a JSON string equal to
// `value`; a missing member, or one of another kind, is false.
bool names(const util::json& request, std::string_view key, std::string_view value);

// True when `request` has no member `key` (a request that is not an object has
// none), or when names(request, key, value).
bool agrees(const util::json& request, std::string_view key, std::string_view value);

// The records in list order, each written by its to_record.
template <class Record>
util::ordered_json list_record(const std::vector<Record>& items) {
  util::ordered_json out = util::ordered_json::array();
  for (const Record& item : items) out.push_back(to_record(item));
  return out;
}

}  // namespace quillo_core::publishing
