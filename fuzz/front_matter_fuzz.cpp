// libFuzzer target for the front-matter reader: any text must end, within the caps,
// with a value, no JSON form or the front-matter failure, and a value must dump.
//
//   make fuzz FUZZ_SECONDS=60   builds it with clang into build-fuzz and runs it from
//                               the hostile inputs in tests/fixtures/front_matter
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/vault/front_matter.h"

using quillo_core::vault::detail::FrontMatterStatus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = quillo_core::vault::detail::front_matter_from_yaml(text);
  if (result.status != FrontMatterStatus::Value) {
    if (!result.value.is_null()) __builtin_trap();
    return 0;
  }
  (void)quillo_core::util::dump(result.value);
  return 0;
}
