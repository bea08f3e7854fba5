#pragma once
// Reading a record from the members of a JSON object, with one set of texts for
// every record: "missing field `name`", "unknown field `name`", "invalid type for
// field `name`: number, expected a string". Repeated members are the strict
// reader's to refuse (core/util/strict_json) before a value gets here.
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace quillo_core::util {

class JsonFieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
