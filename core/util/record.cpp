/*
 * Walks parsed JSON as nodes that carry their own location, so a failure at any depth can name its
 * place. A RecordReader checks the shape of the whole record on construction, and its getters rely
 * on that check. They locate a field through one lookup, then pass the node to a converter that
 * checks its kind.
 */
#include "core/util/record.h"

#include <algorithm>

namespace quillo_core::util {

namespace detail {

NotedJson parse_noted(std::string_view text) {
  try {
    return parse_json_noting_repeats(text);
  } catch (const StrictJsonError& e) {
    // Keeps the parser's message but changes the type, so callers have one exception to catch.
    throw RecordError(e.what());
  }
}

}  // namespace detail

// Matches only this object's own path, so a repeat deeper down does not count here. Without a
// repeat set the answer is false.
bool RecordNode::held_repeat() const { return repeats_ && repeats_->contains(path_); }

RecordNode RecordNode::member(std::string_view key) const {
  std::string path = path_;
  append_pointer_segment(path, key);
  return RecordNode(value_->find(key).value(), repeats_, std::move(path));
}

RecordNode RecordNode::element(std::size_t index) const {
  return RecordNode((*value_)[index], repeats_, path_ + "/" + std::to_string(index));
}

void RecordNode::fail(std::string_view problem) const {
  // The root's path is empty, which would leave the message without a place.
  throw RecordError(std::string(problem) + " at " + (path_.empty() ? std::string("the top level") : path_));
}

RecordReader::RecordReader(RecordNode node, const RecordRules& rules) : node_(std::move(node)), rules_(rules) {
  const json& value = node_.value();
  if (value.is_array() && rules_.form == RecordForm::ObjectOrArray) {
    if (value.size() != rules_.fields.size()) {
      node_.fail("expected " + std::to_string(rules_.fields.size()) + " elements");
    }
    // Array elements have no keys, so the repeat and undeclared-key checks below do not apply.
    return;
  }
  if (!value.is_object()) node_.fail("expected an object");
  if (node_.held_repeat()) node_.fail("repeated key");
  if (rules_.unknown_keys == UnknownKeys::Refuse) {
    for (const auto& [key, member] : value.items()) {
      if (std::ranges::find(rules_.fields, std::string_view(key)) == rules_.fields.end()) {
        std::string accepted;
        for (std::string_view field : rules_.fields) accepted += (accepted.empty() ? "" : ", ") + std::string(field);
        node_.fail("undeclared key \"" + key + "\" (accepted: " + accepted + ")");
      }
    }
  }
}

std::optional<RecordNode> RecordReader::find(std::string_view key) const {
  auto declared = std::ranges::find(rules_.fields, key);
  if (declared == rules_.fields.end()) {
    // A logic_error is not a RecordError, so handlers for bad input do not catch this caller
    // mistake.
    throw std::logic_error("record field \"" + std::string(key) + "\" is not declared");
  }
  const json& value = node_.value();
  // The declared position is the element index: with fields source_id, version, scope, "version"
  // reads element 1. The constructor's size check keeps it in range.
  if (value.is_array()) return node_.element(static_cast<std::size_t>(declared - rules_.fields.begin()));
  if (!value.contains(key)) return std::nullopt;
  return node_.member(key);
}

RecordNode RecordReader::field(std::string_view key) const {
  auto found = find(key);
  // An absent member has no node, so the error gives the enclosing record's path.
  if (!found) node_.fail("missing key \"" + std::string(key) + "\"");
  return *found;
}

std::optional<RecordNode> RecordReader::optional_field(std::string_view key) const {
  auto found = find(key);
  // In the array form null is the only way to omit a field, since the element count is fixed.
  if (found && found->value().is_null()) return std::nullopt;
  return found;
}

std::optional<RecordNode> RecordReader::field_if_present(std::string_view key) const {
  auto found = find(key);
  if (found && found->value().is_null()) found->fail("null is not accepted");
  return found;
}

std::string RecordReader::text(std::string_view key) const { return as_text(field(key)); }

std::optional<std::string> RecordReader::optional_text(std::string_view key) const {
  auto found = optional_field(key);
  if (!found) return std::nullopt;
  return as_text(*found);
}

bool RecordReader::boolean(std::string_view key) const { return as_boolean(field(key)); }

std::vector<std::string> RecordReader::texts(std::string_view key) const { return as_texts(field(key)); }

std::string as_text(const RecordNode& node) {
  if (!node.value().is_string()) node.fail("expected a string");
  return node.value().get<std::string>();
}

bool as_boolean(const RecordNode& node) {
  if (!node.value().is_boolean()) node.fail("expected true or false");
  return node.value().get<bool>();
}

std::uint64_t as_unsigned(const RecordNode& node, std::uint64_t max) {
  // nlohmann's parser gives its unsigned type only to integers written without
  // sign, fraction or exponent that fit 64 bits ("-0" is a signed integer,
  // "1.0", "1e2" and 2^64 are floating point).
  if (!node.value().is_number_unsigned()) node.fail("expected an unsigned integer");
  std::uint64_t number = node.value().get<std::uint64_t>();
  // Checked before as_number narrows the result: for an 8-bit field 255 passes and 256 is refused
  // instead of wrapping to 0.
  if (number > max) node.fail("number out of range");
  return number;
}

std::vector<std::string> as_texts(const RecordNode& node) { return as_list(node, as_text); }

json as_any(const RecordNode& node) { return node.value(); }

json as_object(const RecordNode& node) {
  if (!node.value().is_object()) node.fail("expected an object");
  return node.value();
}

}  // namespace quillo_core::util
