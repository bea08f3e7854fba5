// The state store: key check, reading and atomic writing of values.
#include "core/state/state.h"

#include <fcntl.h>

#include <cerrno>
#include <limits>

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
  if (auto made = util::ensure_folder_below(vault_root, ".quillo/state"); !made) {
    throw StateError::io(made.error.code, made.error.text);
  }
  return StateStore(vault_root / ".quillo" / "state");
}

fs::path StateStore::path_for(std::string_view key) const {
  if (!valid_key(key)) throw StateError::invalid_key(std::string(key));
  return folder_ / key;
}

namespace {

// The folder that holds the key's file, opened below the state folder without
// following a symbolic link anywhere; with `create`, missing folders are made.
std::error_code open_key_folder(const fs::path& state_folder, std::string_view key, bool create, util::UniqueFd& dir,
                                std::string& name) {
  size_t slash = key.rfind('/');
  name = std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
  util::UniqueFd base;
  if (std::error_code ec = util::open_folder_at(AT_FDCWD, state_folder.c_str(), base)) return ec;
  return util::open_folder_below(base.get(), slash == std::string_view::npos ? std::string_view() : key.substr(0, slash),
                                 create, dir);
}

}  // namespace

std::optional<std::string> StateStore::read(std::string_view key) const {
  path_for(key);  // the key check
  util::UniqueFd dir;
  std::string name, value;
  std::error_code ec = open_key_folder(folder_, key, false, dir, name);
  if (!ec) {
    auto read = util::read_file_at(dir.get(), name.c_str(), util::RegularFile{std::numeric_limits<std::size_t>::max()});
    if (read) {
      value = std::move(*read);
    } else {
      ec = read.error.code ? read.error.code : std::make_error_code(std::errc::no_such_device);
    }
  }
  if (ec) {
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
  util::UniqueFd dir;
  std::string name;
  if (std::error_code ec = open_key_folder(folder_, key, true, dir, name)) throw StateError::io(ec);
  if (auto written = util::atomic_write_at(dir.get(), path.parent_path(), name, value); !written) {
    throw StateError::io(written.error.code, written.error.message());
  }
}

}  // namespace quillo_core::state
