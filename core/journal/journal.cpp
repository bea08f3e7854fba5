// The unsaved-buffer journal: recording, clearing and recovering entries.
#include "core/journal/journal.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/sha256.h"
#include "core/util/strict_json.h"
#include "core/util/utf8.h"

namespace quillo_core::journal {

namespace fs = std::filesystem;

namespace {

// The compact form, members in this order, standard JSON string escaping.
std::string encode(const vault::DocId& id, std::string_view buffer, const std::optional<std::string>& base) {
  // recover skips files that are not valid UTF-8, so a buffer that failed this test could be
  // written but would never come back. Failing here tells the caller at once.
  if (!util::is_valid_utf8(id.str()) || !util::is_valid_utf8(buffer)) {
    throw JournalError::json("journal entry is not valid UTF-8 text");
  }
  util::ordered_json entry = util::ordered_json::object();
  entry["doc_id"] = id.str();
  entry["buffer"] = buffer;
  // Left out rather than written as null, because decode rejects an entry whose base is present
  // but not a string.
  if (base) entry["base"] = *base;
  return util::dump(entry);
}

// Members other than the two are ignored; a missing or repeated member, or one
// that is not a string, makes the entry unreadable.
std::optional<Entry> decode(std::string_view text) {
  util::json value;
  try {
    value = util::parse_strict_json(text);
  } catch (const util::StrictJsonError&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  auto doc_id = value.find("doc_id");
  auto buffer = value.find("buffer");
  if (doc_id == value.end() || buffer == value.end() || !doc_id->is_string() || !buffer->is_string()) {
    return std::nullopt;
  }
  auto base = value.find("base");
  if (base != value.end() && !base->is_string()) return std::nullopt;
  const std::string& id = doc_id->get_ref<const std::string&>();
  // Tested before make, so a bad id in a file drops that entry alone and does not end the
  // recovery.
  if (!vault::DocId::valid(id)) return std::nullopt;
  // Moving the buffer avoids copying a whole document. The base is a separate member and is still
  // intact when it is read.
  return Entry{vault::DocId::make(id), std::move(buffer->get_ref<std::string&>()),
               base == value.end() ? std::nullopt : std::optional<std::string>(base->get<std::string>())};
}

}  // namespace

// Without a disk hash there is nothing to compare, so the entry counts as unsaved. Hashes are
// compared as text, so the caller's must have the form that util::sha256_hex gives.
bool holds_unsaved(const Entry& entry, const std::string& disk_hash) {
  return disk_hash.empty() || disk_hash != util::sha256_hex(entry.buffer);
}

JournalError JournalError::io(std::error_code code) { return io(code, code.message()); }

JournalError JournalError::io(std::error_code code, const std::string& text) { return JournalError(Kind::Io, code, text); }

JournalError JournalError::json(const std::string& text) { return JournalError(Kind::Json, {}, text); }

Journal Journal::open(const fs::path& vault_root) {
  if (auto made = util::ensure_folder_below(vault_root, ".quillo/journal"); !made) {
    throw JournalError::io(made.error.code, made.error.text);
  }
  return Journal(vault_root / ".quillo" / "journal");
}

// Hashing gives a name of fixed length without separators, whatever the id contains. The same id
// leads to the same file, so clear finds what record wrote. The id cannot be read back from the
// name, which is why the entry stores it too.
fs::path Journal::entry_path(const vault::DocId& id) const { return folder_ / (util::sha256_hex(id.str()) + ".json"); }

void Journal::record(const vault::DocId& id, std::string_view buffer, const std::optional<std::string>& base) const {
  const std::string bytes = encode(id, buffer, base);
  util::AtomicWriteOptions options;
  options.no_follow = true;
  if (auto written = util::atomic_write(entry_path(id), bytes, options); !written) {
    throw JournalError::io(written.error.code, written.error.message());
  }
}

void Journal::clear(const vault::DocId& id) const {
  if (const std::error_code removed = util::remove_file(entry_path(id))) throw JournalError::io(removed);
}

// One unreadable entry is skipped and the others are still returned. The order is whatever the
// directory gives.
std::vector<Entry> Journal::recover() const {
  std::vector<Entry> out;
  std::error_code ec;
  // With `ec` passed, a failed walk ends the loop without throwing, so it looks like a normal end
  // until `ec` is tested afterwards.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;  // exactly "json": temporary files have no extension
    std::string text;
    if (util::read_file(path, text) || !util::is_valid_utf8(text)) continue;
    if (std::optional<Entry> entry = decode(text)) out.push_back(std::move(*entry));
  }
  // A walk that broke off throws and drops the entries collected so far, so a partial list is not
  // mistaken for a full one.
  if (ec) throw JournalError::io(ec);
  return out;
}

}  // namespace quillo_core::journal
