#include "core/util/strict_json.h"

#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quillo_core::util {

namespace {

// Builds the value from nlohmann's SAX events, stopping at the depth cap and,
// when repeats are refused, at the first repeated member; when they are noted,
// the later value replaces the earlier one and the object's path is kept.
// nlohmann's parser itself does not recurse, so the cap only has to keep the
// finished value shallow.
template <class Json>
class StrictBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  // `repeats` null: a repeated member is an error; otherwise its object's path is added there.
  StrictBuilder(std::size_t max_depth, std::set<std::string>* repeats) : max_depth_(max_depth), repeats_(repeats) {}

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return value(Json(v)); }
  bool string(string_t& v) { return value(Json(std::move(v))); }
  bool binary(binary_t& v) { return value(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& name) {
    repeated_ = !names_.back().insert(name).second;
    if (repeated_) {
      if (!repeats_) {
        fail(StrictJsonError::Kind::RepeatedMember, "repeated member \"" + name + "\"", name);
        return false;
      }
      repeats_->insert(open_path());
    }
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }

  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // nlohmann's texts begin with an internal tag, "[json.exception.parse_error.101] ".
    std::string_view text = e.what();
    if (text.starts_with('[')) {
      if (size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    fail(StrictJsonError::Kind::Syntax, std::string(text));
    return false;
  }

  Json take() { return std::move(root_); }
  const std::optional<StrictJsonError>& error() const { return error_; }

 private:
  bool value(Json v) {
    put(std::move(v));
    return true;
  }

  // Places a value in the innermost open container (or as the root) and returns
  // where it now lives.
  Json* put(Json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    if (repeated_) {
      // A repeat that is only noted: the later value takes the member's place.
      Json& member = parent[key_];
      member = std::move(v);
      return &member;
    }
    // The name is known to be new here, so it is added without a look-up (the
    // ordered object would otherwise search its members one by one).
    auto& members = parent.template get_ref<typename Json::object_t&>();
    if constexpr (requires { members.emplace_back(std::move(key_), std::move(v)); }) {
      return &members.emplace_back(std::move(key_), std::move(v)).second;
    } else {
      return &members.emplace(std::move(key_), std::move(v)).first->second;
    }
  }

  bool open(Json empty) {
    if (open_.size() >= max_depth_) {
      fail(StrictJsonError::Kind::TooDeep, "JSON nested too deeply");
      return false;
    }
    bool is_object = empty.is_object();
    if (repeats_ && !open_.empty()) {
      const Json& parent = *open_.back();
      segments_.push_back(parent.is_array() ? std::to_string(parent.size()) : key_);
    }
    open_.push_back(put(std::move(empty)));
    if (is_object) names_.emplace_back();
    return true;
  }

  bool close() {
    if (open_.back()->is_object()) names_.pop_back();
    open_.pop_back();
    if (repeats_ && !segments_.empty() && segments_.size() == open_.size()) segments_.pop_back();
    return true;
  }

  // The JSON pointer of the innermost open container.
  std::string open_path() const {
    std::string path;
    for (const std::string& segment : segments_) append_pointer_segment(path, segment);
    return path;
  }

  void fail(StrictJsonError::Kind kind, const std::string& text, const std::string& member = {}) {
    if (!error_) error_.emplace(kind, text, member);
  }

  std::size_t max_depth_;
  std::set<std::string>* repeats_;
  Json root_;
  // The open containers, outermost first. A pointer stays valid while its
  // container is open: only the innermost container grows.
  std::vector<Json*> open_;
  // The member names seen so far in each open object, outermost first.
  std::vector<std::unordered_set<std::string>> names_;
  // When repeats are noted: the name or index of each open container but the
  // outermost within its parent, outermost first.
  std::vector<std::string> segments_;
  string_t key_;
  bool repeated_ = false;  // key_ was already a member of the innermost object
  std::optional<StrictJsonError> error_;
};

template <class Json>
Json parse_with(std::string_view text, std::size_t max_depth, std::set<std::string>* repeats = nullptr) {
  if (std::optional<std::string> nul = nul_byte_refusal(text)) {
    throw StrictJsonError(StrictJsonError::Kind::Syntax, *nul);
  }
  StrictBuilder<Json> builder(max_depth, repeats);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder);
  if (builder.error()) throw *builder.error();
  if (!ok) throw StrictJsonError(StrictJsonError::Kind::Syntax, "invalid JSON");
  return builder.take();
}

}  // namespace

json parse_strict_json(std::string_view text, std::size_t max_depth) { return parse_with<json>(text, max_depth); }

ordered_json parse_strict_ordered_json(std::string_view text, std::size_t max_depth) {
  return parse_with<ordered_json>(text, max_depth);
}

void append_pointer_segment(std::string& path, std::string_view name) {
  path += '/';
  for (char c : name) {
    if (c == '~') {
      path += "~0";
    } else if (c == '/') {
      path += "~1";
    } else {
      path += c;
    }
  }
}

NotedJson parse_json_noting_repeats(std::string_view text, std::size_t max_depth) {
  NotedJson noted;
  noted.value = parse_with<json>(text, max_depth, &noted.repeats);
  return noted;
}

}  // namespace quillo_core::util
