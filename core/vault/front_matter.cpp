#include "core/vault/front_matter.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quillo_core::vault::detail {

namespace {

using util::json;

bool is_digits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
              : base == 8 ? (c >= '0' && c <= '7')
                          : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_text(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

template <class T>
bool parse_int(std::string_view s, int base, T& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && end == s.data() + s.size();
}

// A plain scalar resolved by the YAML 1.2 core schema.
json resolve_plain(const std::string& text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;

  std::string_view s = text;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    int base = s[1] == 'x' ? 16 : 8;
    uint64_t u = 0;
    if (is_digits(s.substr(2), base)) {
      if (parse_int(s.substr(2), base, u)) return u;
      return text;
    }
  }
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (is_digits(digits, 10)) {
    int64_t i = 0;
    if (negative ? parse_int(s, 10, i) : parse_int(digits, 10, i)) return i;
    uint64_t u = 0;
    if (!negative && parse_int(digits, 10, u)) return u;
    // Too large for a 64-bit integer: a floating-point number.
  }
  if (is_digits(digits, 10) || is_float_text(s)) {
    double d = 0;
    std::string_view f = s[0] == '+' ? s.substr(1) : s;
    auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), d);
    if (end == f.data() + f.size() && (ec == std::errc() || ec == std::errc::result_out_of_range)) {
      if (std::isfinite(d)) return d;
      return nullptr;  // JSON has no infinity
    }
    return text;
  }
  std::string_view mag = (s.size() > 1 && (s[0] == '-' || s[0] == '+')) ? s.substr(1) : s;
  if (mag == ".inf" || mag == ".Inf" || mag == ".INF") return nullptr;  // no JSON form
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return nullptr;
  return text;
}

json resolve_scalar(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  const std::string& text = node.Scalar();
  // "!" marks a quoted scalar; explicit string and binary tags keep the text too.
  if (tag == "!" || tag == "tag:yaml.org,2002:str" || tag == "tag:yaml.org,2002:binary") return text;
  return resolve_plain(text);
}

class Converter {
 public:
  explicit Converter(std::size_t yaml_size)
      : nodes_left_(kFrontMatterMaxNodes), bytes_left_(yaml_size + kFrontMatterExtraBytes) {}

  FrontMatterStatus convert(const YAML::Node& node, json& out, int depth) {
    if (depth > kFrontMatterMaxDepth || nodes_left_ == 0) return FrontMatterStatus::Invalid;
    --nodes_left_;
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        out = nullptr;
        return FrontMatterStatus::Value;
      case YAML::NodeType::Scalar:
        if (!spend(node.Scalar().size())) return FrontMatterStatus::Invalid;
        out = resolve_scalar(node);
        return FrontMatterStatus::Value;
      case YAML::NodeType::Sequence: {
        out = json::array();
        FrontMatterStatus result = FrontMatterStatus::Value;
        for (const YAML::Node& item : node) {
          json value;
          FrontMatterStatus s = convert(item, value, depth + 1);
          if (s == FrontMatterStatus::Invalid) return s;
          if (s == FrontMatterStatus::NotJson) result = s;
          out.push_back(std::move(value));
        }
        return result;
      }
      case YAML::NodeType::Map: {
        out = json::object();
        FrontMatterStatus result = FrontMatterStatus::Value;
        for (auto it = node.begin(); it != node.end(); ++it) {
          json key;
          FrontMatterStatus s = convert(it->first, key, depth + 1);
          if (s == FrontMatterStatus::Invalid) return s;
          json value;
          FrontMatterStatus v = convert(it->second, value, depth + 1);
          if (v == FrontMatterStatus::Invalid) return v;
          std::string name;
          if (s != FrontMatterStatus::Value || !key_text(key, name)) {
            result = FrontMatterStatus::NotJson;
            continue;
          }
          // A mapping may not hold the same key twice: that is a YAML error.
          if (out.contains(name)) return FrontMatterStatus::Invalid;
          if (v == FrontMatterStatus::NotJson) result = v;
          out[name] = std::move(value);
        }
        return result;
      }
    }
    return FrontMatterStatus::Invalid;
  }

 private:
  bool spend(std::size_t bytes) {
    if (bytes > bytes_left_) return false;
    bytes_left_ -= bytes;
    return true;
  }

  // Scalar keys become object member names; null, sequence and mapping keys have
  // no JSON form.
  static bool key_text(const json& key, std::string& name) {
    if (key.is_string()) {
      name = key.get<std::string>();
      return true;
    }
    if (key.is_boolean() || key.is_number()) {
      name = key.dump();
      return true;
    }
    return false;
  }

  std::size_t nodes_left_;
  std::size_t bytes_left_;
};

}  // namespace

FrontMatter front_matter_from_yaml(std::string_view yaml_text) {
  FrontMatter result;
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(yaml_text));
  } catch (const std::exception&) {
    return result;  // any YAML error, including the parser's own nesting limit
  }
  if (docs.size() > 1) return result;  // front matter is one YAML document
  result.status = FrontMatterStatus::Value;
  if (docs.empty()) return result;      // empty YAML text: null
  try {
    Converter converter(yaml_text.size());
    result.status = converter.convert(docs[0], result.value, 0);
  } catch (const std::exception&) {
    result.status = FrontMatterStatus::Invalid;
  }
  if (result.status != FrontMatterStatus::Value) result.value = nullptr;
  return result;
}

}  // namespace quillo_core::vault::detail
