#pragma once
// The record kit: how every service record, and every record read back from a
// state file or a JSON value, is decoded and written.
//
// Reading. JSON text is parsed by the strict reader in its repeat-noting mode
// (core/util/strict_json.h: depth cap, valid UTF-8, a repeated member keeps its
// last value and its object is noted); an already parsed JSON value is read by
// the same code with no repeats noted. A record then declares its rules once:
//
//   constexpr std::string_view kReceiptFields[] = {"source_id", "version", "scope"};
//   constexpr util::RecordRules kReceipt{kReceiptFields, util::UnknownKeys::Refuse,
//                                        util::RecordForm::Object};
//
//   SourceReceipt read_receipt(const util::RecordNode& node) {
//     util::RecordReader r(node, kReceipt);
//     return {r.text("source_id"), r.text("version"), r.text("scope")};
//   }
//
//   SourceReceipt receipt = util::read_record_text(reply_text, read_receipt);
//
// and nested records and lists are read by calling their own reader on a field:
// `read_policy(r.field("provider_policy"))`, `util::as_list(r.field("items"), read_item)`.
//
// The rules a RecordReader applies on construction:
// - the node must be a JSON object, or, with RecordForm::ObjectOrArray, a JSON
//   array holding exactly one element per declared field, in declared order;
// - an object that held a repeated member is refused (any member, declared or
//   not); a repeat inside a free-form value (`as_any`, `as_object`) or inside an
//   ignored undeclared member is not, and keeps the last value;
// - an undeclared key is refused or ignored by `unknown_keys`.
// Fields are then read by name, whatever the form:
// - `field`: required; missing is refused (null reaches the converter, which
//   refuses it unless it reads free-form values);
// - `optional_field`: missing or null give nothing (the usual optional);
// - `field_if_present`: missing gives nothing, null is refused (for fields that
//   default when left out, such as a flag that reads as false).
// Converters take JSON kinds strictly: texts are strings, booleans are true or
// false, unsigned integers are JSON integers written without sign, fraction or
// exponent that fit the field's type ("1.0", "-0", "1e2" and 2^64 are refused;
// in a JSON value built in code, only nlohmann's unsigned number type passes).
//
// Every failure throws RecordError; the caller turns it into its own message, so
// a record is either read whole or not at all.
//
// Writing. A record builds one `ordered_json` with its keys in declared order
// (`or_null` writes an absent optional as null; leaving a key out is an `if`).
// `record_text` writes it as compact JSON text in that order; `record_value`
// turns it into a plain JSON value, whose objects keep their keys in ascending
// byte order. Both write texts with nlohmann's escapes: quotation mark, reverse
// solidus, \b \t \n \f \r, other characters below U+0020 as \u00xx, everything
// else (slash, DEL, non-ASCII) as its UTF-8 bytes.
#include <concepts>
#include <initializer_list>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/util/json.h"
#include "core/util/strict_json.h"

namespace quillo_core::util {

// A record that could not be read. what() is a short English text naming the
// place, such as "missing key \"revision\" at /provider_policy".
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value inside the document being read: the value, its JSON pointer and the
// repeats the document's parse noted. A node refers to the document; it must not
// outlive it.
class RecordNode {
 public:
  RecordNode(const json& value, const std::set<std::string>* repeats, std::string path)
      : value_(&value), repeats_(repeats), path_(std::move(path)) {}

  const json& value() const { return *value_; }
  // "" for the document itself, "/key/0" below it.
  const std::string& path() const { return path_; }
  // True when this object held a repeated member.
  bool held_repeat() const;

  // The member `key` of this object, or the element `index` of this array; the
  // caller has checked that it exists.
  RecordNode member(std::string_view key) const;
  RecordNode element(std::size_t index) const;

  // Throws RecordError("<problem> at <path>").
  [[noreturn]] void fail(std::string_view problem) const;

 private:
  const json* value_;
  const std::set<std::string>* repeats_;
  std::string path_;
};

enum class UnknownKeys { Refuse, Ignore };
enum class RecordForm { Object, ObjectOrArray };

// What a record declares: its fields in declared order (the order of keys when
// written and of elements in the array form), what happens to undeclared keys,
// and whether the array form is read. `fields` is only viewed: declare the array
// at namespace scope or `static constexpr`.
struct RecordRules {
  std::span<const std::string_view> fields;
  UnknownKeys unknown_keys;
  RecordForm form;
};

// The rules of a record of the service or of our own files: exactly `fields`, in
// either form.
constexpr RecordRules strict_rules(std::span<const std::string_view> fields) {
  return {fields, UnknownKeys::Refuse, RecordForm::ObjectOrArray};
}

class RecordReader {
 public:
  // Checks the form, repeats and undeclared keys of `node`; throws RecordError.
  RecordReader(RecordNode node, const RecordRules& rules);

  // The field's value; throws RecordError when it is missing. Reading a field
  // the rules do not declare is a programming error (std::logic_error).
  RecordNode field(std::string_view key) const;
  // Nothing when the field is missing or null.
  std::optional<RecordNode> optional_field(std::string_view key) const;
  // Nothing when the field is missing; throws RecordError when it is null.
  std::optional<RecordNode> field_if_present(std::string_view key) const;

  // Shorthands for the common kinds.
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  template <std::unsigned_integral U>
  U number(std::string_view key) const;
  template <std::unsigned_integral U>
  std::optional<U> optional_number(std::string_view key) const;

  const RecordNode& node() const { return node_; }

 private:
  // The field's value when it is there (null included).
  std::optional<RecordNode> find(std::string_view key) const;

  RecordNode node_;
  RecordRules rules_;
};

// Converters: each throws RecordError when the value has another kind.
std::string as_text(const RecordNode& node);
bool as_boolean(const RecordNode& node);
// An unsigned integer of at most `max`.
std::uint64_t as_unsigned(const RecordNode& node, std::uint64_t max);
template <std::unsigned_integral U>
U as_number(const RecordNode& node) {
  return static_cast<U>(as_unsigned(node, std::numeric_limits<U>::max()));
}
// An array of strings, order kept.
std::vector<std::string> as_texts(const RecordNode& node);
// An array of unsigned integers of type U (path indexes, say), order kept.
template <std::unsigned_integral U>
std::vector<U> as_numbers(const RecordNode& node);
// A free-form value of any kind, copied as it stands.
json as_any(const RecordNode& node);
// A free-form value that must be a JSON object.
json as_object(const RecordNode& node);
// A JSON array whose elements are each read by `read_item(RecordNode)`.
template <class F>
auto as_list(const RecordNode& node, F&& read_item) {
  using Item = std::decay_t<std::invoke_result_t<F&, const RecordNode&>>;
  if (!node.value().is_array()) node.fail("expected an array");
  std::vector<Item> items;
  items.reserve(node.value().size());
  for (std::size_t i = 0; i < node.value().size(); ++i) items.push_back(read_item(node.element(i)));
  return items;
}

// A JSON object whose member values are each read by `read_item(RecordNode)`, by
// key (so ordered by key, byte order). A key given twice refuses it, as it would a
// record.
template <class F>
auto as_map(const RecordNode& node, F&& read_item) {
  using Item = std::decay_t<std::invoke_result_t<F&, const RecordNode&>>;
  if (!node.value().is_object()) node.fail("expected an object");
  if (node.held_repeat()) node.fail("repeated key");
  std::map<std::string, Item> items;
  for (auto member = node.value().begin(); member != node.value().end(); ++member) {
    items.emplace(member.key(), read_item(node.member(member.key())));
  }
  return items;
}

namespace detail {
// parse_json_noting_repeats with its StrictJsonError turned into a RecordError.
NotedJson parse_noted(std::string_view text);
}  // namespace detail

// Reads the record at the root of `text` with `read(RecordNode)`. Broken JSON and
// nesting past the strict reader's cap are RecordErrors too.
template <class F>
auto read_record_text(std::string_view text, F&& read) {
  NotedJson parsed = detail::parse_noted(text);
  return read(RecordNode(parsed.value, &parsed.repeats, ""));
}
// Reads the record at the root of an already parsed value (no repeats possible).
template <class F>
auto read_record_value(const json& value, F&& read) {
  return read(RecordNode(value, nullptr, ""));
}

// Writing: the declared-order value as compact text, and as a plain JSON value.
inline std::string record_text(const ordered_json& record) { return dump(record); }
inline json record_value(const ordered_json& record) { return json(record); }
// An optional field's written value: the value, or null when absent.
template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

template <std::unsigned_integral U>
std::vector<U> as_numbers(const RecordNode& node) {
  return as_list(node, as_number<U>);
}

template <std::unsigned_integral U>
U RecordReader::number(std::string_view key) const {
  return as_number<U>(field(key));
}

template <std::unsigned_integral U>
std::optional<U> RecordReader::optional_number(std::string_view key) const {
  auto node = optional_field(key);
  if (!node) return std::nullopt;
  return as_number<U>(*node);
}

// Field-named texts. A few records answer their errors in a fixed form that names
// the field rather than the place: "missing field `name`", "unknown field `name`",
// "invalid type for field `name`: number, expected a string" (the configuration
// file's profiles, the Brand Loom preference and company scope). JsonFields reads
// those from an already parsed value and throws JsonFieldError, a RecordError;
// repeated members are the strict reader's to refuse before a value gets here.
// Every other record uses RecordReader above.
class JsonFieldError : public RecordError {
 public:
  using RecordError::RecordError;
};

template <class Json>
class JsonFields {
 public:
  // `what` names the record in the error for a value that is not an object.
  JsonFields(const Json& value, std::string_view what) : value_(value) {
    if (!value.is_object()) {
      throw JsonFieldError("invalid type: " + std::string(value.type_name()) + ", expected " + std::string(what));
    }
  }

  // The member, which must be present (null counts as present).
  const Json& required(std::string_view name) const {
    auto it = value_.find(std::string(name));
    if (it == value_.end()) throw JsonFieldError("missing field `" + std::string(name) + "`");
    return *it;
  }
  // The member, or nullptr when it is missing or null.
  const Json* optional(std::string_view name) const {
    auto it = value_.find(std::string(name));
    return it == value_.end() || it->is_null() ? nullptr : &*it;
  }

  const std::string& text(std::string_view name) const { return as_text(required(name), name); }
  std::optional<std::string> optional_text(std::string_view name) const {
    const Json* v = optional(name);
    if (v == nullptr) return std::nullopt;
    return as_text(*v, name);
  }
  bool boolean(std::string_view name) const {
    const Json& v = required(name);
    if (!v.is_boolean()) wrong_type(v, name, "a boolean");
    return v.template get<bool>();
  }
  const Json& array(std::string_view name) const { return of_kind(required(name), name, Json::value_t::array); }
  const Json& object(std::string_view name) const { return of_kind(required(name), name, Json::value_t::object); }

  // Refuses a member whose name is not in `known`.
  void refuse_unknown(std::initializer_list<std::string_view> known) const {
    for (auto it = value_.begin(); it != value_.end(); ++it) {
      bool listed = false;
      for (std::string_view k : known) listed = listed || it.key() == k;
      if (!listed) throw JsonFieldError("unknown field `" + it.key() + "`");
    }
  }

  // The checks of one value, for array entries and members read by hand.
  static const std::string& as_text(const Json& v, std::string_view name) {
    if (!v.is_string()) wrong_type(v, name, "a string");
    return v.template get_ref<const std::string&>();
  }
  [[noreturn]] static void wrong_type(const Json& v, std::string_view name, std::string_view expected) {
    throw JsonFieldError("invalid type for field `" + std::string(name) + "`: " + std::string(v.type_name()) +
                         ", expected " + std::string(expected));
  }

 private:
  static const Json& of_kind(const Json& v, std::string_view name, typename Json::value_t kind) {
    if (v.type() != kind) wrong_type(v, name, kind == Json::value_t::array ? "an array" : "an object");
    return v;
  }

  const Json& value_;
};

}  // namespace quillo_core::util
