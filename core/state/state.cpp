// The state store: key check, reading and atomic writing of values.
#include "core/state/state.h"

#include "core/util/file.h"
#include "core/util/utf8.h"

namespace quillo_core::state {

namespace fs = std::filesystem;

namespace {

bool key_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Since "." is no key byte, no key names a hidden file, a temporary file of the
// store, or a "." or ".." folder.
bool valid_key(std::string_view key) {
  bool segment_empty = true;
  for (char c : key) {
    if (c == '/') {
      if (segment_empty) return false;
      segment_empty = true;
    } else if (key_byte(c)) {
      segment_empty = false;
    } else {
      return false;
    }
  }
  return !segment_empty;  // also refuses the empty key and a trailing "/"
}

StateError not_utf8() {
  return StateError::io(std::make_error_code(std::errc::illegal_byte_sequence), std::string(util::kNotUtf8Text));
}

}  // namespace

StateError StateError::invalid_key(std::string key_as_given) {
  std::string text = "invalid state key: " + key_as_given;
  return StateError(Kind::InvalidKey, std::move(key_as_given), {}, text);
}

StateError StateError::io(std::error_code code) { return io(code, code.message()); }

StateError StateError::io(std::error_code code, const std::string& text) {
  return StateError(Kind::Io, {}, code, text);
}

StateStore StateStore::open(const fs::path& vault_root) {
  fs::path folder = vault_root / ".quillo" / "state";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw StateError::io(ec);
  return StateStore(std::move(folder));
}

fs::path StateStore::path_for(std::string_view key) const {
  if (!valid_key(key)) throw StateError::invalid_key(std::string(key));
  return folder_ / key;
}

std::optional<std::string> StateStore::read(std::string_view key) const {
  const fs::path path = path_for(key);
  std::string value;
  if (std::error_code ec = util::read_file(path, value)) {
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    throw StateError::io(ec);
  }
  if (!util::is_valid_utf8(value)) throw not_utf8();
  return value;
}

void StateStore::write(std::string_view key, std::string_view value) const {
  const fs::path path = path_for(key);
  // A value that could not be read back is refused before it replaces a good one.
  if (!util::is_valid_utf8(value)) throw not_utf8();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw StateError::io(ec);
  if (auto failure = util::atomic_write(path, value)) throw StateError::io(failure->code, failure->message());
}

}  // namespace quillo_core::state
