#pragma once
// Decoding the delivery service's answers: two fixed bounds, then a strict read
// into one of the delivery records. Nothing of an answer is trusted or copied
// before it passes the bounds, and every failure is the one error
// kInvalidOrOversizedResponse: which bound or which key failed is not told.
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/publishing/errors.h"
#include "core/util/json.h"
#include "core/util/record.h"

namespace quillo_core::publishing {

// The bounds of one answer. Depth: the answer itself is at depth 0, the elements
// and member values of a node at depth d are at d + 1. Object keys are not nodes.
inline constexpr std::size_t kAnswerNodes = 20000;
inline constexpr std::size_t kAnswerDeepest = 24;
inline constexpr double kAnswerLargestNumber = 9007199254740991.0;  // 2^53 - 1
inline constexpr std::size_t kAnswerLongestString = 16 * 1024 * 1024;
inline constexpr std::size_t kAnswerMostEntries = 1000;
inline constexpr std::size_t kAnswerLongestKey = 128;
inline constexpr std::size_t kAnswerLongestText = 16 * 1024 * 1024;  // the compact JSON text

// True when `value`, at depth `depth` (callers pass 0), and everything below it keep
// the bounds: at most kAnswerDeepest deep; one unit of `budget` per node, failing
// once it is spent (callers set it to kAnswerNodes, and it is shared by the whole
// walk, so excess nodes fail wherever they lie); numbers finite and of magnitude at
// most 2^53 - 1 once converted to a double; strings, keys, arrays and objects
// within their limits. The recursion is at most 25 calls deep.
bool bounded_json(const util::json& value, std::size_t depth, std::size_t& budget);

// The first two steps of every decoding: the bounds with a fresh budget, then the
// length of the compact JSON text (counted, never built) of at most
// kAnswerLongestText bytes. Success, or kInvalidOrOversizedResponse.
Delivery<void> check_bounds(const util::json& answer);

// Decodes a record from a service answer: the bounds, then `read(RecordNode)` (a
// record reader of the record kit, whose rules refuse unknown keys). Any failure is
// kInvalidOrOversizedResponse.
template <class Read>
auto decode(const util::json& answer, Read&& read)
    -> Delivery<std::decay_t<std::invoke_result_t<Read&, const util::RecordNode&>>> {
  using Result = Delivery<std::decay_t<std::invoke_result_t<Read&, const util::RecordNode&>>>;
  QUILLO_TRY(check_bounds(answer));
  try {
    return Result::ok(util::read_record_value(answer, read));
  } catch (const util::RecordError&) {
    return Result::fail(failure(kInvalidOrOversizedResponse));
  }
}

}  // namespace quillo_core::publishing
