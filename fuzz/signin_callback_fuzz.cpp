// libFuzzer target for the sign-in callback: the request head the loopback listener
// reads, judged for an attempt whose state is kState. An accepted callback carries
// a code of valid UTF-8 within its cap; a decoded query text is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/orvane/signin.h"
#include "core/util/utf8.h"
#include "fuzz/fuzz_input.h"

namespace {
constexpr std::string_view kState = "Zm9vYmFyLXN0YXRlLW9mLW9uZS1hdHRlbXB0LTQzYw";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace orvane = quillo_core::orvane;
  const auto text = quillo_fuzz::as_text(data, size);
  auto verdict = orvane::judge_callback(text, kState);
  if (verdict.kind == orvane::CallbackVerdict::Kind::Accepted) {
    if (verdict.code.size() > orvane::kMaxCodeBytes) __builtin_trap();
    if (!quillo_core::util::is_valid_utf8(verdict.code)) __builtin_trap();
  } else if (!verdict.code.empty()) {
    __builtin_trap();
  }
  if (auto decoded = orvane::decode(text); decoded && !quillo_core::util::is_valid_utf8(*decoded)) __builtin_trap();
  return 0;
}
