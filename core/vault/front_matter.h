#pragma once
// YAML front matter to its JSON form, with caps so that hostile YAML (alias cycles,
// exponential alias expansion, deep nesting) is refused rather than followed.
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace quillo_core::vault::detail {

enum class FrontMatterStatus {
  Value,    // parsed; `value` holds the JSON form (null for empty YAML)
  NotJson,  // valid YAML without a JSON form; `value` is null
  Invalid,  // not valid YAML, or beyond the caps: no front matter at all
};

struct FrontMatter {
  FrontMatterStatus status = FrontMatterStatus::Invalid;
  util::json value;
  // Invalid: why, in short English (the YAML parser's problem with its line and
  // column, or the rule or cap that refused the text).
  std::string error;
};

// Limits of the conversion. Aliases are expanded, so each use of an alias counts.
inline constexpr int kFrontMatterMaxDepth = 128;
inline constexpr std::size_t kFrontMatterMaxNodes = 100'000;
// Scalar bytes allowed beyond the YAML text's own length (only alias reuse can
// exceed that length).
inline constexpr std::size_t kFrontMatterExtraBytes = 1 << 20;

FrontMatter front_matter_from_yaml(std::string_view yaml_text);

}  // namespace quillo_core::vault::detail
