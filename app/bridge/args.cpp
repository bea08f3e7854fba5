/*
 * Checks a call's argument text against the arguments its command declares and keeps the accepted
 * values for typed lookup. read_args refuses oversized text, NUL bytes and bytes payloads first,
 * then feeds the text to a SAX reader as events, either from a fast reader for flat objects or
 * from the JSON library. The reader moves through depths and modes, writes each accepted value
 * straight into Args, and remembers a failure for each key. Only after the whole text is read is
 * the failure to report picked, in declaration order. The accessors at the end rely on those
 * checks having passed.
 */
#include "app/bridge/args.h"

#include "core/util/unicode.h"
#include "core/util/utf8.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>
#include <variant>

namespace quillo_app {

namespace {

using quillo_core::util::dump;
using quillo_core::util::describe_value;
using quillo_core::util::invalid_type;

// Bytes gathered in chunks that grow to 1 MiB and are joined once at the end, so a
// large array never needs the doubling copies of one growing buffer.
class ByteCollector {
 public:
  // A chunk is never filled past its reserved capacity, so push_back never moves bytes already
  // gathered. The capacities asked for run 4096, 8192, 16384 and so on, and stop growing at 1 <<
  // 20.
  void push(unsigned char b) {
    if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
      std::size_t next = chunks_.empty() ? 4096 : std::min<std::size_t>(chunks_.back().capacity() * 2, 1 << 20);
      chunks_.emplace_back().reserve(next);
    }
    chunks_.back().push_back(b);
    ++total_;
  }

  // Hands over all bytes in the order they were pushed and leaves the collector empty, ready for
  // the next byte argument. A single chunk is moved out without a copy; with no chunk at all the
  // result is an empty vector.
  std::vector<unsigned char> finish() {
    std::vector<unsigned char> out;
    if (chunks_.size() == 1) {
      out = std::move(chunks_.front());
    } else {
      out.reserve(total_);
      for (auto& chunk : chunks_) {
        out.insert(out.end(), chunk.begin(), chunk.end());
        // Swapping with a temporary frees the chunk's memory right after it is copied; clear() on
        // the vector would keep its capacity, and the chunks and the joined result would then all
        // be held until the end.
        std::vector<unsigned char>().swap(chunk);
      }
    }
    clear();
    return out;
  }

  void clear() {
    chunks_.clear();
    total_ = 0;
  }

 private:
  std::vector<std::vector<unsigned char>> chunks_;
  std::size_t total_ = 0;
};

// A text that names something on disk, refused for a control character in it.
std::string not_plain(const json& v) {
  return "invalid value: " + describe_value(v) + ", expected a string without control characters";
}

// The wording that follows "expected" in a refusal, and for the integer types also the name of the
// range that was missed.
const char* expected_of(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "a string";
    case ArgType::Bool:
      return "a boolean";
    case ArgType::U32:
      return "u32";
    case ArgType::U64:
      return "u64";
    case ArgType::USize:
      return "usize";
    case ArgType::Bytes:
    case ArgType::TextList:
      return "a sequence";
    case ArgType::Record:
      return "a map";
    case ArgType::Json:
      return "any value";
  }
  return "a value";
}

// An unsigned integer no larger than `max`, or the error text.
quillo_core::util::Outcome<std::uint64_t> read_unsigned(const json& v, std::string_view raw, std::uint64_t max,
                                                        std::string_view expected) {
  using Result = quillo_core::util::Outcome<std::uint64_t>;
  std::uint64_t out = 0;
  // The JSON library reports a whole number without a minus sign as unsigned, one with a minus
  // sign as signed, and one too large for 64 bits as a float. So 1.0 and 99999999999999999999 both
  // end in the type error, while 256 against a `max` of 255 gets as far as the range error.
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return Result::fail("invalid value: " + describe_value(v) + ", expected " + std::string(expected));
    out = static_cast<std::uint64_t>(i);  // "-0"
  } else {
    return Result::fail(invalid_type(v, raw, expected));
  }
  if (out > max) return Result::fail("invalid value: " + describe_value(v) + ", expected " + std::string(expected));
  return Result::ok(out);
}

std::uint64_t max_of(ArgType type) {
  switch (type) {
    case ArgType::U32:
      return std::numeric_limits<std::uint32_t>::max();
    case ArgType::USize:
      return std::numeric_limits<std::size_t>::max();
    default:
      return std::numeric_limits<std::uint64_t>::max();
  }
}

std::string clean_parse_error(const char* what) {
  std::string_view text = what;
  if (auto cut = text.find("] "); text.substr(0, 1) == "[" && cut != std::string_view::npos) text.remove_prefix(cut + 2);
  std::string out(text.substr(0, 200));
  if (text.size() > 200) out += "...";
  return out;
}

// One member of a flat argument object: its key and its value (a text, a boolean, or
// null as the monostate).
struct FlatMember {
  std::string key;
  std::variant<std::monostate, bool, std::string> value;
};

// The JSON string at `at` (its opening quote) decoded into `out`; `at` ends past its
// closing quote. False for what the fast reader leaves to the JSON library.
bool flat_string(std::string_view text, std::size_t& at, std::string& out) {
  if (at >= text.size() || text[at] != '"') return false;
  // `run` marks the first character not yet copied, so plain stretches are appended in one piece.
  // For the content a\nb the reader appends "a" at the backslash, adds the newline, sets `run` to
  // the b, and appends "b" at the closing quote.
  std::size_t run = ++at;
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // A raw control character is not allowed inside a JSON string; leaving it to the library gives
    // the caller the library's own error text.
    if (c < 0x20) return false;
    out.append(text.substr(run, at - run));
    if (c == '"') {
      ++at;
      return true;
    }
    if (++at >= text.size()) return false;
    switch (text[at]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: return false;  // \u, or no escape at all
    }
    run = at + 1;
  }
  return false;
}

bool flat_word(std::string_view text, std::size_t& at, std::string_view word) {
  // `at` must not lie past the end, since substr throws there; the caller checks this before each
  // call. When fewer characters remain than the word has, substr returns the shorter rest and the
  // comparison simply fails.
  if (text.substr(at, word.size()) != word) return false;
  at += word.size();
  return true;
}

}  // namespace

bool read_flat_arguments(std::string_view text, nlohmann::json_sax<json>& sax) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}' || !quillo_core::util::is_valid_utf8(text)) {
    return false;
  }
  // Members are collected before any event is sent, because the text may turn out unsuitable at
  // its last byte. Repeated keys stay as separate entries in text order, so the reader sees them
  // just as the library would report them.
  std::vector<FlatMember> members;
  std::size_t at = 1;
  if (text[at] != '}') {
    for (;;) {
      FlatMember& m = members.emplace_back();
      if (!flat_string(text, at, m.key) || at >= text.size() || text[at++] != ':' || at >= text.size()) return false;
      if (text[at] == '"') {
        if (!flat_string(text, at, m.value.emplace<std::string>())) return false;
      } else if (flat_word(text, at, "true")) {
        m.value = true;
      } else if (flat_word(text, at, "false")) {
        m.value = false;
      } else if (!flat_word(text, at, "null")) {
        return false;
      }
      if (at >= text.size() || text[at] != ',') break;
      ++at;
    }
  }
  // The brace that ends the members must be the last byte. This also catches leftovers after a
  // word: in {"a":truex} the loop stops at the x, and the text goes to the library.
  if (at + 1 != text.size() || text[at] != '}') return false;

  // The whole text is read: the same calls as the library's reader, in its order.
  if (!sax.start_object(static_cast<std::size_t>(-1))) return true;
  for (FlatMember& m : members) {
    if (!sax.key(m.key)) return true;
    bool go_on = true;
    if (auto* t = std::get_if<std::string>(&m.value)) {
      go_on = sax.string(*t);
    } else if (auto* b = std::get_if<bool>(&m.value)) {
      go_on = sax.boolean(*b);
    } else {
      go_on = sax.null();
    }
    if (!go_on) return true;
  }
  sax.end_object();
  return true;
}

// The SAX reader over the argument object. Depth 1 is inside the argument object;
// each declared key's value is type-checked (scalars at once, containers once built);
// undeclared values are skipped whatever their depth.
class ArgReader final : public nlohmann::json_sax<json> {
 public:
  // Slots keep pointers into `args`, which must outlive the reader. The vector is filled here and
  // not resized later, so `slot_` can point into it.
  ArgReader(std::span<const ArgSpec> args, Args& out) : out_(out) {
    for (const auto& s : args) slots_.push_back(Slot{&s, Slot::State::Absent, {}});
  }

  // The reason of the first failure in declaration order, with its key; or nothing.
  std::optional<std::pair<std::string_view, std::string>> outcome(std::string_view command) const {
    // An error of the text as a whole comes first, since the slots may then be only partly read.
    // Otherwise declaration order decides, not text order: with a and b declared, a missing a is
    // reported before a bad b.
    if (top_error_) return std::make_pair(top_key_, *top_error_);
    for (const auto& slot : slots_) {
      if (slot.state == Slot::State::Failed) return std::make_pair(slot.arg->key, slot.reason);
      if (slot.state == Slot::State::Absent && !slot.arg->optional) {
        return std::make_pair(slot.arg->key, "command " + std::string(command) + " missing required key " +
                                                 std::string(slot.arg->key));
      }
    }
    return std::nullopt;
  }

  bool null() override { return scalar(json(), {}); }
  bool boolean(bool v) override { return scalar(json(v), {}); }
  bool number_integer(number_integer_t v) override { return scalar(json(v), {}); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v), {}); }
  bool number_float(number_float_t v, const string_t& raw) override { return scalar(json(v), raw); }
  // The lexer clears its buffer before the next token, so the text can be moved out.
  bool string(string_t& v) override { return scalar(json(std::move(v)), {}); }
  // JSON text has no binary values, so the parser does not call this; it only completes the
  // interface.
  bool binary(binary_t&) override { return scalar(json(), {}); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // At depth 1 the key selects the slot for the value that follows, or none if it is undeclared.
  // Deeper down a key matters only while a container is being built, where it is kept until its
  // value arrives.
  bool key(string_t& k) override {
    if (depth_ == 1) {
      slot_ = nullptr;
      for (auto& s : slots_) {
        if (s.arg->key == k) slot_ = &s;
      }
    } else if (mode_ == Mode::Build) {
      key_ = std::move(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    top_fail(clean_parse_error(e.what()));
    return false;
  }

 private:
  // Absent becomes an error only in outcome(), and only for a key that is not optional, so a reset
  // slot needs no further handling.
  struct Slot {
    const ArgSpec* arg;
    enum class State { Absent, Present, Failed } state = State::Absent;
    std::string reason;
  };
  // What to do with the next event. None holds between the values of the argument object; the
  // other three hold from the opening of a declared or undeclared container until close() is back
  // at depth 1.
  enum class Mode { None, Skip, Build, Bytes };

  void top_fail(std::string reason) {
    if (top_error_) return;
    top_error_ = std::move(reason);
    // Blames the declared key read last, or the first declared key when none applies, such as for
    // trailing text after the closing brace. front() needs at least one declared argument, which
    // read_args ensures by handling an empty list apart.
    top_key_ = slot_ && depth_ >= 1 ? slot_->arg->key : slots_.front().arg->key;
  }

  // Forgets what an earlier occurrence of the key left behind, its failure included, so the last
  // occurrence wins: {"a":1,"a":"x"} is judged for a text argument by "x" alone.
  void reset(Slot& slot) {
    slot.state = Slot::State::Absent;
    slot.reason.clear();
    out_.values_.erase(std::string(slot.arg->key));
    out_.bytes_.erase(std::string(slot.arg->key));
    out_.decoded_.erase(std::string(slot.arg->key));
  }

  void fail(std::string reason) {
    slot_->state = Slot::State::Failed;
    slot_->reason = std::move(reason);
    // The rest of a failed container is skipped; a failed scalar leaves nothing to skip.
    mode_ = depth_ > 1 ? Mode::Skip : Mode::None;
    stack_.clear();
    root_ = json();
    bytes_.clear();
  }

  void store(json v) {
    // The decoder runs before anything is stored, so a value it refuses leaves neither a decoded
    // nor a plain entry, and its error becomes the reason for this key.
    if (slot_->arg->decode) {
      auto decoded = slot_->arg->decode(v);
      if (!decoded) {
        slot_->state = Slot::State::Failed;
        slot_->reason = std::move(decoded.error);
        return;
      }
      out_.decoded_[std::string(slot_->arg->key)] = std::move(*decoded);
    }
    slot_->state = Slot::State::Present;
    out_.values_[std::string(slot_->arg->key)] = std::move(v);
  }

  bool open(bool is_object) {
    if (depth_ == 0) {
      if (!is_object) {
        top_fail(invalid_type(json::array(), {}, "a map"));
        return false;
      }
      depth_ = 1;
      return true;
    }
    // Counted before the mode is looked at, so a declared container value is itself at depth 2 and
    // a container inside it at depth 3.
    ++depth_;
    switch (mode_) {
      case Mode::Skip:
        return true;
      case Mode::None:
        if (!slot_) {
          mode_ = Mode::Skip;
          return true;
        }
        reset(*slot_);
        if (slot_->arg->type == ArgType::Bytes) {
          if (is_object) {
            fail(invalid_type(json::object(), {}, "a sequence"));
          } else {
            mode_ = Mode::Bytes;
          }
          return true;
        }
        // Any container is built here, even for an argument that wants a text or a number;
        // finish_value refuses it once it is complete.
        mode_ = Mode::Build;
        root_ = is_object ? json::object() : json::array();
        stack_.assign(1, &root_);
        return true;
      case Mode::Build: {
        if (depth_ > kMaxArgDepth) {
          fail("nested deeper than " + std::to_string(kMaxArgDepth) + " levels");
          return true;
        }
        // Only the innermost open container ever grows, so the pointers to its ancestors stay
        // valid. When an array moves its elements to grow, the containers among them are already
        // closed and off the stack.
        json* parent = stack_.back();
        json child = is_object ? json::object() : json::array();
        stack_.push_back(parent->is_array() ? &parent->emplace_back(std::move(child))
                                            : &((*parent)[key_] = std::move(child)));
        return true;
      }
      case Mode::Bytes:
        fail(invalid_type(is_object ? json::object() : json::array(), {}, "u8"));
        return true;
    }
    return true;
  }

  // For {"a":[1,2]} with a byte argument a, the array opens at depth 2, two bytes are pushed, and
  // the close at depth 1 stores them and returns to None. An empty array is stored as present with
  // no bytes. A nested container in a byte array has already switched the mode to Skip, so the
  // Bytes case is reached only by the array's own end.
  bool close() {
    --depth_;
    if (depth_ == 0) return true;
    switch (mode_) {
      case Mode::Build:
        stack_.pop_back();
        if (depth_ == 1) finish_value();
        break;
      case Mode::Bytes:
        slot_->state = Slot::State::Present;
        out_.bytes_[std::string(slot_->arg->key)] = bytes_.finish();
        break;
      case Mode::Skip:
      case Mode::None:
        break;
    }
    if (depth_ == 1) mode_ = Mode::None;
    return true;
  }

  bool scalar(json v, std::string_view raw) {
    if (depth_ == 0) {
      if (v.is_null()) return true;  // no argument object at all: nothing is given
      top_fail(invalid_type(v, raw, "a map"));
      return false;
    }
    switch (mode_) {
      case Mode::Skip:
        return true;
      case Mode::None:
        if (slot_) take(std::move(v), raw);
        return true;
      case Mode::Build: {
        json* parent = stack_.back();
        if (parent->is_array()) {
          parent->emplace_back(std::move(v));
        } else {
          (*parent)[key_] = std::move(v);
        }
        return true;
      }
      case Mode::Bytes: {
        // Each element must be a whole number from 0 to 255. The first one that is not, such as
        // 256, fails the argument, drops the bytes gathered so far and skips the rest of the
        // array.
        auto b = read_unsigned(v, raw, 255, "u8");
        if (!b) {
          fail(std::move(b.error));
        } else {
          bytes_.push(static_cast<unsigned char>(*b));
        }
        return true;
      }
    }
    return true;
  }

  // A scalar value of a declared key.
  void take(json v, std::string_view raw) {
    // Must come before the null test: {"a":1,"a":null} then leaves an optional a absent instead of
    // keeping the 1. A null for a required argument goes on to the type check, where only Json
    // accepts it, as a real null value.
    reset(*slot_);
    const ArgSpec& arg = *slot_->arg;
    if (v.is_null() && arg.optional) return;  // null means absent
    switch (arg.type) {
      case ArgType::Text:
        if (!v.is_string()) break;
        if (arg.plain && quillo_core::util::has_control_char(v.get_ref<const std::string&>())) {
          return fail(not_plain(v));
        }
        return store(std::move(v));
      case ArgType::Bool:
        if (v.is_boolean()) return store(std::move(v));
        break;
      case ArgType::U32:
      case ArgType::U64:
      case ArgType::USize: {
        auto n = read_unsigned(v, raw, max_of(arg.type), expected_of(arg.type));
        if (!n) return fail(std::move(n.error));
        // Stored again from the checked number, so the value is unsigned in every case, also for
        // an input of -0.
        return store(json(*n));
      }
      case ArgType::Json:
        return store(std::move(v));
      case ArgType::Bytes:
      case ArgType::Record:
      case ArgType::TextList:
        break;
    }
    fail(invalid_type(v, raw, expected_of(arg.type)));
  }

  // A container value of a declared key, now built.
  void finish_value() {
    const ArgSpec& arg = *slot_->arg;
    json v = std::move(root_);
    root_ = json();
    switch (arg.type) {
      case ArgType::Record:
        if (v.is_object()) return store(std::move(v));
        break;
      case ArgType::Json:
        return store(std::move(v));
      case ArgType::TextList:
        if (!v.is_array()) break;
        // One bad item fails the whole list, with the reason describing that item. An empty list
        // passes.
        for (const auto& item : v) {
          if (!item.is_string()) return fail(invalid_type(item, {}, "a string"));
          if (arg.plain && quillo_core::util::has_control_char(item.get_ref<const std::string&>())) {
            return fail(not_plain(item));
          }
        }
        return store(std::move(v));
      default:
        break;
    }
    fail(invalid_type(v, {}, expected_of(arg.type)));
  }

  Args& out_;
  std::vector<Slot> slots_;
  Slot* slot_ = nullptr;  // the declared key whose value is being read
  std::size_t depth_ = 0;
  Mode mode_ = Mode::None;
  json root_;
  std::vector<json*> stack_;
  std::string key_;
  ByteCollector bytes_;
  std::optional<std::string> top_error_;
  std::string_view top_key_;
};

// The argument text of a command that takes none: one JSON object no deeper than
// kMaxArgDepth, whose keys are ignored as undeclared keys are. Nothing is built.
class NoArgsReader final : public nlohmann::json_sax<json> {
 public:
  const std::optional<std::string>& error() const { return error_; }

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override { return scalar(std::move(v)); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(clean_parse_error(e.what()));
  }

 private:
  bool fail(std::string reason) {
    if (!error_) error_ = std::move(reason);
    return false;
  }
  // A value inside the object is skipped; one in its place is refused.
  template <class V>
  bool scalar(V&& v) {
    // At depth 0 every scalar is refused, a bare null too, whereas ArgReader takes null as no
    // arguments given. Returning false stops the parser at once.
    return depth_ > 0 || fail(invalid_type(json(std::forward<V>(v)), {}, "a map"));
  }
  bool open(const json& empty) {
    if (depth_ == 0 && !empty.is_object()) return fail(invalid_type(empty, {}, "a map"));
    if (++depth_ > kMaxArgDepth) return fail("nested deeper than " + std::to_string(kMaxArgDepth) + " levels");
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::optional<std::string> error_;
};

quillo_core::util::Outcome<void> read_args(const Call& call, std::span<const ArgSpec> expected, Args& out,
                                           std::size_t max_bytes) {
  using Result = quillo_core::util::Outcome<void>;
  auto refused = [&](const std::string& reason) {
    return Result::fail({quillo_core::util::ErrorKind::Invalid, "invalid args for command `" + call.name + "`: " + reason});
  };
  // Checked before the text is scanned or parsed, so an oversized call costs only this comparison.
  // A limit of 0 means no limit.
  if (max_bytes != 0 && call.args.size() > max_bytes) {
    return refused("the arguments are " + std::to_string(call.args.size()) + " bytes, more than the " +
                   std::to_string(max_bytes) + " this command takes");
  }
  // The JSON reader would take a NUL byte for the end of the text and leave whatever
  // follows it unread.
  const std::optional<std::string> nul =
      call.bytes_payload ? std::nullopt : quillo_core::util::nul_byte_refusal(call.args);
  if (expected.empty()) {
    // A bytes payload is no argument object, which even a command without arguments takes.
    if (call.bytes_payload) {
      return refused("command " + call.name + " expected an argument object but the IPC call used a bytes payload");
    }
    if (nul) return refused(*nul);
    NoArgsReader reader;
    json::sax_parse(call.args, &reader);
    if (!reader.error()) return Result::ok();
    return refused(*reader.error());
  }
  auto invalid = [&](std::string_view key, const std::string& reason) {
    return Result::fail({quillo_core::util::ErrorKind::Invalid,
                         "invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + reason});
  };
  if (call.bytes_payload) {
    std::string_view key = expected.front().key;
    return invalid(key, "command " + call.name + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  }
  if (nul) return invalid(expected.front().key, *nul);
  ArgReader reader(expected, out);
  // The parser's own result is not needed, because the reader records why it stopped. Values go
  // into `out` as they are read, so after a failure it may already hold some arguments and must
  // not be used.
  if (!read_flat_arguments(call.args, reader)) json::sax_parse(call.args, &reader);
  if (auto failure = reader.outcome(call.name)) return invalid(failure->first, failure->second);
  return Result::ok();
}

// ---- Args -------------------------------------------------------------------------

const json* Args::find(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

// Throws for a key that was not given and also for a byte argument, which is kept in a map of its
// own. For a required argument of another type it cannot throw once read_args has succeeded.
const json& Args::required(std::string_view key) const {
  if (const json* v = find(key)) return *v;
  throw std::logic_error("argument " + std::string(key) + " is not there");
}

bool Args::has(std::string_view key) const { return find(key) || bytes_.count(key); }

const std::string& Args::text(std::string_view key) const { return required(key).get_ref<const std::string&>(); }

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const json* v = find(key);
  return v ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

bool Args::boolean(std::string_view key) const { return required(key).get<bool>(); }

// The conversion does not check the range; it relies on the argument being declared as U32, for
// which max_of already refused anything larger.
std::uint32_t Args::u32(std::string_view key) const { return required(key).get<std::uint32_t>(); }

std::uint64_t Args::u64(std::string_view key) const { return required(key).get<std::uint64_t>(); }

std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
  const json* v = find(key);
  return v ? std::optional<std::uint64_t>(v->get<std::uint64_t>()) : std::nullopt;
}

// An absent argument and a stored null look the same here; has() tells them apart. The shared null
// is static so that the returned reference stays valid.
const json& Args::value(std::string_view key) const {
  static const json absent;
  const json* v = find(key);
  return v ? *v : absent;
}

std::optional<std::vector<std::string>> Args::opt_texts(std::string_view key) const {
  const json* v = find(key);
  return v ? std::optional<std::vector<std::string>>(v->get<std::vector<std::string>>()) : std::nullopt;
}

// Moves the bytes out, so a second call for the same key returns an empty vector, as does a key
// that was not given. The entry itself stays, and has() remains true.
std::vector<unsigned char> Args::take_bytes(std::string_view key) {
  auto it = bytes_.find(key);
  if (it == bytes_.end()) return {};
  return std::exchange(it->second, {});
}

}  // namespace quillo_app
