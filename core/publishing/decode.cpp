/*
 * Measures an answer before a record reader sees it. One recursive walk limits depth, node count
 * and the size of single values, stopping at the first breach; a second pass then limits the
 * length of the whole text, which the walk does not add up.
 */
#include "core/publishing/decode.h"

#include <cmath>

namespace quillo_core::publishing {

namespace {

// Integers above 2^53 can round when converted, but never to below 2^53, so none slips under the
// limit of 2^53 - 1.
bool bounded_number(double number) { return std::isfinite(number) && std::fabs(number) <= kAnswerLargestNumber; }

}  // namespace

bool bounded_json(const util::json& value, std::size_t depth, std::size_t& budget) {
  if (depth > kAnswerDeepest) return false;
  // Testing before the decrement keeps the unsigned budget from wrapping. An array of three
  // numbers costs 4 units, itself included.
  if (budget == 0) return false;
  --budget;
  using Type = util::json::value_t;
  switch (value.type()) {
    case Type::number_integer:
      return bounded_number(static_cast<double>(value.get<std::int64_t>()));
    case Type::number_unsigned:
      return bounded_number(static_cast<double>(value.get<std::uint64_t>()));
    case Type::number_float:
      return bounded_number(value.get<double>());
    case Type::string:
      return value.get_ref<const std::string&>().size() <= kAnswerLongestString;
    case Type::array:
      if (value.size() > kAnswerMostEntries) return false;
      for (const util::json& element : value) {
        if (!bounded_json(element, depth + 1, budget)) return false;
      }
      return true;
    case Type::object:
      if (value.size() > kAnswerMostEntries) return false;
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (member.key().size() > kAnswerLongestKey || !bounded_json(*member, depth + 1, budget)) return false;
      }
      return true;
    case Type::binary:  // never in a parsed answer; it has no JSON text
    case Type::discarded:
      return false;
    case Type::null:
    case Type::boolean:
      return true;
  }
  return false;
}

Delivery<void> check_bounds(const util::json& answer) {
  std::size_t budget = kAnswerNodes;
  if (!bounded_json(answer, 0, budget)) return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  // A text that is not UTF-8 could not be written as it stands.
  std::optional<std::size_t> length = util::dump_length_if_utf8(answer);
  // Two strings of 10 MiB each pass the walk, yet together they exceed the 16 MiB allowed here.
  if (!length || *length > kAnswerLongestText) return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  return Delivery<void>::ok();
}

}  // namespace quillo_core::publishing
