#include "core/vault/front_matter.h"

#include <yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>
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

// An explicit "!" (which quoting and block scalars imply) and the string and binary
// tags keep the text; every other scalar is resolved like a plain one.
json resolve_scalar(const yaml_char_t* tag, yaml_scalar_style_t style, std::string text) {
  if (tag) {
    std::string_view t = reinterpret_cast<const char*>(tag);
    if (t == "!" || t == "tag:yaml.org,2002:str" || t == "tag:yaml.org,2002:binary") return text;
    return resolve_plain(text);
  }
  if (style != YAML_PLAIN_SCALAR_STYLE && style != YAML_ANY_SCALAR_STYLE) return text;
  return resolve_plain(text);
}

class Builder {
 public:
  explicit Builder(std::size_t yaml_size)
      : nodes_left_(kFrontMatterMaxNodes), bytes_left_(yaml_size + kFrontMatterExtraBytes) {}

  // Takes the next event; false once the text is refused (a cap, an unknown alias,
  // a second document).
  bool take(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT:
        return ++documents_ == 1 || refuse("more than one YAML document");  // front matter is one document
      case YAML_SCALAR_EVENT: {
        Node node;
        if (!start(node, 0, 1, event.data.scalar.length)) return false;
        std::string text(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        node.value = resolve_scalar(event.data.scalar.tag, event.data.scalar.style, std::move(text));
        return finish(std::move(node), reinterpret_cast<const char*>(event.data.scalar.anchor));
      }
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        if (it == anchors_.end()) return refuse("unknown anchor");  // or still being built (a cycle)
        Node node = it->second;                  // each use counts in full
        if (!start(node, node.height, node.nodes, node.bytes)) return false;
        return finish(std::move(node), nullptr);
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        Frame frame;
        if (!start(frame.node, 0, 1, 0)) return false;
        frame.node.value = event.type == YAML_SEQUENCE_START_EVENT ? json::array() : json::object();
        const yaml_char_t* anchor =
            event.type == YAML_SEQUENCE_START_EVENT ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
        if (anchor) frame.anchor = reinterpret_cast<const char*>(anchor);
        open_.push_back(std::move(frame));
        return true;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame frame = std::move(open_.back());
        open_.pop_back();
        return finish(std::move(frame.node), frame.anchor.empty() ? nullptr : frame.anchor.c_str());
      }
      default:
        return true;
    }
  }

  // Why take() refused the text.
  const std::string& refusal() const { return refusal_; }

  FrontMatter result() && {
    FrontMatter out;
    out.status = root_.status;
    if (out.status == FrontMatterStatus::Value) out.value = std::move(root_.value);
    return out;
  }

 private:
  // A finished value with what it cost, so that every use of an alias costs the same.
  struct Node {
    json value;
    FrontMatterStatus status = FrontMatterStatus::Value;
    std::size_t nodes = 0;
    std::size_t bytes = 0;
    int height = 0;  // levels below the node itself
  };
  struct Frame {
    Node node;
    std::string anchor;
    bool have_key = false;
    bool key_ok = false;
    std::string key;
  };

  bool refuse(const char* why) {
    refusal_ = why;
    return false;
  }

  // Spends the caps on a node of `height` levels, `nodes` nodes and `bytes` scalar
  // bytes placed at the current depth.
  bool start(Node& node, int height, std::size_t nodes, std::size_t bytes) {
    if (static_cast<int>(open_.size()) + height > kFrontMatterMaxDepth) return refuse("YAML nested too deeply");
    if (nodes > nodes_left_ || bytes > bytes_left_) return refuse("YAML too large once its aliases are expanded");
    nodes_left_ -= nodes;
    bytes_left_ -= bytes;
    node.nodes = nodes;
    node.bytes = bytes;
    node.height = height;
    return true;
  }

  // Places a finished node in the open collection, or as the document's value.
  bool finish(Node node, const char* anchor) {
    if (anchor) {
      // Keeping an anchored value costs a copy: nested anchors must not add up to
      // far more work than the node cap allows.
      if (node.nodes > copies_left_) return refuse("YAML too large once its aliases are expanded");
      copies_left_ -= node.nodes;
      anchors_[anchor] = node;
    }
    if (open_.empty()) {
      root_ = std::move(node);
      return true;
    }
    Frame& parent = open_.back();
    parent.node.nodes += node.nodes;
    parent.node.bytes += node.bytes;
    parent.node.height = std::max(parent.node.height, node.height + 1);
    if (parent.node.value.is_array()) {
      if (node.status == FrontMatterStatus::NotJson) parent.node.status = node.status;
      parent.node.value.push_back(std::move(node.value));
      return true;
    }
    if (!parent.have_key) {
      parent.have_key = true;
      parent.key_ok = node.status == FrontMatterStatus::Value && key_text(node.value, parent.key);
      return true;
    }
    parent.have_key = false;
    if (!parent.key_ok) {
      parent.node.status = FrontMatterStatus::NotJson;
      return true;
    }
    // A mapping may not hold the same key twice: that is a YAML error.
    if (parent.node.value.contains(parent.key)) return refuse("duplicate mapping key");
    if (node.status == FrontMatterStatus::NotJson) parent.node.status = node.status;
    parent.node.value[parent.key] = std::move(node.value);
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
  std::size_t copies_left_ = 4 * kFrontMatterMaxNodes;
  int documents_ = 0;
  std::string refusal_;
  std::vector<Frame> open_;
  std::unordered_map<std::string, Node> anchors_;
  Node root_;  // null until a document's value arrives
};

struct Parser {
  Parser() { ok = yaml_parser_initialize(&parser) != 0; }
  ~Parser() {
    if (ok) yaml_parser_delete(&parser);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  yaml_parser_t parser;
  bool ok;
};

// The parser's problem, as libyaml reports it, with 1-based lines and columns.
std::string parser_error(const yaml_parser_t& parser) {
  auto at = [](const yaml_mark_t& mark) {
    return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
  };
  std::string text = parser.problem ? parser.problem : "invalid YAML";
  text += at(parser.problem_mark);
  if (parser.context) text.append(", ").append(parser.context).append(at(parser.context_mark));
  return text;
}

struct Event {
  ~Event() { yaml_event_delete(&event); }
  yaml_event_t event{};
};

}  // namespace

FrontMatter front_matter_from_yaml(std::string_view yaml_text) {
  auto invalid = [](std::string why) {
    FrontMatter out;
    out.error = std::move(why);
    return out;
  };
  Parser p;
  if (!p.ok) return invalid("out of memory");
  yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(yaml_text.data()), yaml_text.size());
  Builder builder(yaml_text.size());
  try {
    for (;;) {
      Event e;
      if (!yaml_parser_parse(&p.parser, &e.event)) return invalid(parser_error(p.parser));  // any YAML error
      if (e.event.type == YAML_STREAM_END_EVENT) break;
      if (!builder.take(e.event)) return invalid(builder.refusal());
    }
  } catch (const std::exception& e) {
    return invalid(e.what());  // out of memory, or a value nlohmann refuses
  }
  return std::move(builder).result();
}

}  // namespace quillo_core::vault::detail
