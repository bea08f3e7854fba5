#pragma once
// Reading a command's arguments: the JSON object of the call, read key by key against
// the command's declared arguments. Keys that are not declared are skipped without
// being built; an optional argument may be missing or null (both mean absent); byte
// arrays go straight into bytes, never through a JSON tree.
#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/call.h"
#include "app/bridge/dispatch.h"
#include "core/util/outcome.h"

namespace quillo_app {

enum class ArgType {
  Text,      // JSON string
  Bool,      // true or false
  U32,       // unsigned integer below 2^32
  U64,       // unsigned 64-bit integer
  USize,     // unsigned integer of the platform's size
  Bytes,     // array of integers 0 to 255
  Record,    // JSON object, read by field name in the body
  Json,      // any JSON value (null included)
  TextList,  // array of strings
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
  // A text (or every text of a list) that names something on disk: a path, a
  // document id, a state key, a reference or file name. It must hold no control
  // character (a NUL would cut it short at the system call).
  bool plain = false;
  // Decodes the value once it is read (a record with a form of its own, such as the
  // publishing context or a website page) into the record the body takes
  // (Args::take_decoded); its error text follows "invalid args `{key}` for command
  // `{name}`: ". Decoders run in declaration order, like every other check.
  quillo_core::util::Outcome<std::any> (*decode)(const json& value) = nullptr;
};

// Values nested deeper than this (the argument object counts as one level) are refused.
inline constexpr std::size_t kMaxArgDepth = 128;

// Reads `text` into `sax` when it is an argument object of the form the page's bridge
// sends for most calls: written without spaces, its values texts (escaped with the
// short escapes only, no \u), true, false or null, valid UTF-8 throughout. Gives `sax`
// the same calls as json::sax_parse would, with a long text's runs copied whole rather
// than a character at a time. Answers false, with no call made, for any other text,
// which is then left to json::sax_parse.
bool read_flat_arguments(std::string_view text, nlohmann::json_sax<json>& sax);

// The decoded arguments of one call. Every declared argument that is required is
// present; the accessors of optional ones answer nothing when it was missing or null.
// Asking for an undeclared key or with the wrong type is a programming error
// (std::logic_error).
class Args {
 public:
  bool has(std::string_view key) const;

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  // Record and JSON arguments; null for an optional one that is absent.
  const json& value(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;
  // Moves a bytes argument out (empty when absent or taken before).
  std::vector<unsigned char> take_bytes(std::string_view key);
  // Moves out the record that the argument's decoder made of it (ArgSpec::decode);
  // std::logic_error when there is none of that type (absent, or taken before).
  // The record the argument's decoder made of it, when it is of type T; null otherwise.
  template <class T>
  const T* decoded_as(std::string_view key) const {
    auto it = decoded_.find(key);
    return it == decoded_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  T take_decoded(std::string_view key) {
    auto it = decoded_.find(key);
    T* record = it == decoded_.end() ? nullptr : std::any_cast<T>(&it->second);
    if (!record) throw std::logic_error("argument " + std::string(key) + " has no decoded record");
    T out = std::move(*record);
    decoded_.erase(it);
    return out;
  }

 private:
  friend class ArgReader;
  const json* find(std::string_view key) const;
  const json& required(std::string_view key) const;

  std::map<std::string, json, std::less<>> values_;
  std::map<std::string, std::vector<unsigned char>, std::less<>> bytes_;
  std::map<std::string, std::any, std::less<>> decoded_;
};

// The longest argument text a command that runs on the main thread reads by default:
// anything longer is refused by its size before it is parsed, so no call's arguments
// hold the window (1 MiB parses in a few milliseconds). The commands that carry a
// document or a file's bytes name their own limit (CommandSpec::max_args); their
// arguments longer than this are read on the pool (CommandTable::dispatch).
inline constexpr std::size_t kMaxArgsBytes = kReadOnMainBytes;

// Reads the declared arguments of `call` into `out`, in declaration order. Fails with
// the text the call is rejected with:
// "invalid args `{key}` for command `{name}`: {reason}"; for a command without
// arguments, whose argument text must be one object (its keys ignored), "invalid
// args for command `{name}`: {reason}". An argument text longer than `max_bytes`
// (0: no limit) is refused first, unparsed, with that second form.
quillo_core::util::Outcome<void> read_args(const Call& call, std::span<const ArgSpec> specs, Args& out,
                                           std::size_t max_bytes = 0);

}  // namespace quillo_app
