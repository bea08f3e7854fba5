// libFuzzer target for the strict JSON reader: its three forms must agree on what
// they accept and why they refuse (a repeated member aside, past which only the
// noting form reads on), and a value read must write out as text it takes again.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/util/strict_json.h"
#include "fuzz/fuzz_input.h"

using quillo_core::util::StrictJsonError;

namespace {

template <class Parse>
std::optional<StrictJsonError::Kind> refusal(Parse&& parse) {
  try {
    parse();
    return std::nullopt;
  } catch (const StrictJsonError& e) {
    return e.kind();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace util = quillo_core::util;
  const auto text = quillo_fuzz::as_text(data, size);
  std::optional<util::json> value;
  auto plain = refusal([&] { value = util::parse_strict_json(text); });
  auto ordered = refusal([&] { (void)util::parse_strict_ordered_json(text); });
  auto noted = refusal([&] { (void)util::parse_json_noting_repeats(text); });
  if (plain != ordered) __builtin_trap();
  // Up to a repeated member both read alike; after one, only the noting form reads on.
  if (plain != StrictJsonError::Kind::RepeatedMember && noted != plain) __builtin_trap();
  if (value) (void)util::parse_strict_json(value->dump());
  return 0;
}
