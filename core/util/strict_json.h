#pragma once
// Strict JSON reading for files that Quillo reads back (journal entries, reference
// meta files, website records, delivery state).
//
// Stricter than nlohmann's own parse in the ways that matter for stored records:
// a member name repeated within one object is an error (the DOM would silently
// keep the last one), and nesting deeper than a cap is an error, so hostile input
// cannot build a value whose later recursive handling (dump, copy, compare)
// overflows the stack. Everything else is standard JSON: one value, nothing but
// white space after it, no comments, strings of valid UTF-8.
//
// A second mode, for records read with the record kit (core/util/record.h), only
// notes where repeats happened: it keeps the last value, as the DOM would, and
// lists the objects that held a repeated member, so that each record can refuse a
// repeat in its own object while free-form values inside it keep the last value.
#include <cstddef>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/json.h"

namespace quillo_core::util {

// The deepest nesting accepted: this many arrays and objects inside one another.
inline constexpr std::size_t kStrictJsonMaxDepth = 128;

class StrictJsonError : public std::runtime_error {
 public:
  enum class Kind { Syntax, RepeatedMember, TooDeep };

  StrictJsonError(Kind kind, const std::string& text, std::string member = {})
      : std::runtime_error(text), kind_(kind), member_(std::move(member)) {}
  Kind kind() const noexcept { return kind_; }
  // The repeated member's name (RepeatedMember); empty for the other kinds.
  const std::string& member() const noexcept { return member_; }

 private:
  Kind kind_;
  std::string member_;
};

// Parses `text` into a JSON value or throws StrictJsonError, whose what() is a
// short English text: the parser's message for broken JSON, "repeated member
// \"<name>\"" for a repeated member, "JSON nested too deeply" past `max_depth`.
json parse_strict_json(std::string_view text, std::size_t max_depth = kStrictJsonMaxDepth);
// The same, keeping the members of each object in their stored order.
ordered_json parse_strict_ordered_json(std::string_view text, std::size_t max_depth = kStrictJsonMaxDepth);

// A value parsed with repeats noted.
struct NotedJson {
  json value;
  // The JSON pointer (RFC 6901: "" for the whole value, "/a/0/b" below it, "~"
  // and "/" in names written "~0" and "~1") of every object in which some member
  // name occurred more than once. Such an object holds the last value given.
  // A path under a member that was later replaced may name a part of the later
  // value; its parent object is then listed too.
  std::set<std::string> repeats;
};

// Parses `text` like parse_strict_json, but a repeated member is not an error:
// the later value replaces the earlier one and the object is listed in
// `repeats`. Broken JSON and nesting past `max_depth` still throw StrictJsonError.
NotedJson parse_json_noting_repeats(std::string_view text, std::size_t max_depth = kStrictJsonMaxDepth);

// Appends "/" and `name` to the JSON pointer `path`, "~" and "/" written "~0" and "~1".
void append_pointer_segment(std::string& path, std::string_view name);

}  // namespace quillo_core::util
