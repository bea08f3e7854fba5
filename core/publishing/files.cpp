/*
 * Checks ids and paths, then reads vault files through open folder handles. In safe_file the steps
 * meet: normal_parts splits the relative path, directory walks the folders, and the last part is
 * opened against the handle that walk returned. document_hash sends a document id down the same
 * route and digests the bytes it gets back. Nothing is kept between calls, so each read walks
 * again from the root.
 */
#include "core/publishing/files.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include "core/util/file.h"
#include "core/util/sha256.h"
#include "core/vault/vault.h"

namespace quillo_core::publishing {

namespace {

// Plain range comparisons keep the answer independent of the locale; a byte of a multi-byte UTF-8
// character falls outside every range.
bool id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

template <class T>
Delivery<T> unsafe() {
  return Delivery<T>::fail(failure(kLocalStateUnsafe));
}

}  // namespace

bool valid_id(std::string_view text) {
  // The empty test is needed because all_of is true for an empty range.
  return !text.empty() && text.size() <= kMaxIdBytes && std::all_of(text.begin(), text.end(), id_byte);
}

Delivery<void> id(std::string_view text) {
  if (valid_id(text)) return Delivery<void>::ok();
  return Delivery<void>::fail(failure(kInvalidResourceId));
}

Delivery<std::string> resource(const util::json& request, std::string_view key) {
  const util::json* value = nullptr;
  if (request.is_object()) {
    auto member = request.find(key);
    if (member != request.end()) value = &*member;
  }
  if (value == nullptr || !value->is_string()) return Delivery<std::string>::fail(failure(kMissingResourceId));
  const auto& text = value->get_ref<const std::string&>();
  QUILLO_TRY(id(text));
  return Delivery<std::string>::ok(text);
}

Delivery<std::vector<std::string>> normal_parts(std::string_view path) {
  using Result = Delivery<std::vector<std::string>>;
  if (path.empty() || path.size() > kMaxPathBytes) return Result::fail(failure(kChooseRegularFile));
  std::vector<std::string> parts;
  // At the last part find gives npos, which min turns into the path's size, and that ends the
  // loop. For "a/b" the parts are [0,1) and [2,3). For "a/" the second turn starts at 2, the size,
  // so the part is empty and the path is refused.
  for (size_t start = 0;;) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos ||
        part.find('\\') != std::string_view::npos) {
      return Result::fail(failure(kChooseRegularFile));
    }
    parts.emplace_back(part);
    if (end == path.size()) break;
    start = end + 1;
  }
  return Result::ok(std::move(parts));
}

Delivery<std::string> cstring(std::string_view component) {
  if (component.find('\0') != std::string_view::npos) return unsafe<std::string>();
  return Delivery<std::string>::ok(std::string(component));
}

Delivery<util::UniqueFd> directory(const std::filesystem::path& root, const std::vector<std::string>& names,
                                   bool create) {
  using Result = Delivery<util::UniqueFd>;
  auto root_text = cstring(root.native());
  if (!root_text) return unsafe<util::UniqueFd>();
  util::UniqueFd folder;
  if (util::open_folder_at(AT_FDCWD, root_text->c_str(), folder)) return unsafe<util::UniqueFd>();
  for (const std::string& name : names) {
    auto level = cstring(name);
    // Names are checked again here because a caller may pass a list that normal_parts never saw. A
    // name holding "/" would let one open cross several levels.
    if (!level || !plain_name(*level)) return unsafe<util::UniqueFd>();
    if (create) {
      const std::error_code made = util::make_folder_at(folder.get(), level->c_str(), 0700);
      // file_exists says only that something has the name, perhaps a file or a link; the open
      // below decides whether it is a usable folder.
      if (made && made != std::errc::file_exists) return unsafe<util::UniqueFd>();
    }
    util::UniqueFd child;
    if (util::open_folder_at(folder.get(), level->c_str(), child)) return unsafe<util::UniqueFd>();
    // The parent handle may be replaced only now, since the child was opened relative to it.
    folder = std::move(child);
  }
  return Result::ok(std::move(folder));
}

Delivery<std::string> safe_file(const std::filesystem::path& root, std::string_view relative, std::size_t limit) {
  using Result = Delivery<std::string>;
  using Step = util::RegularReadError::Step;
  auto parts = normal_parts(relative);
  QUILLO_TRY(parts);
  std::vector<std::string> folders = std::move(*parts);
  // normal_parts gives at least one part on success, so back() is valid. cstring returns its own
  // copy, which outlives the pop_back below.
  auto name = cstring(folders.back());
  folders.pop_back();
  QUILLO_TRY(name);
  auto folder = directory(root, folders, false);
  QUILLO_TRY(folder);

  auto read = util::read_file_at(folder->get(), name->c_str(), util::RegularFile{limit});
  if (read) return Result::ok(std::move(*read));
  switch (read.error.step) {
    case Step::Open:
      return Result::fail(failure(kFileMissing));
    case Step::NotRegular:
    case Step::TooLarge:
      return Result::fail(failure(kFileNotRegularOrTooLarge));
    case Step::Grew:
      return Result::fail(failure(kFileGrew));
    case Step::Stat:
    case Step::Read:
      break;
  }
  return unsafe<std::string>();
}

Delivery<std::string> document_hash(const std::filesystem::path& root, std::string_view doc_id) {
  // The id is then used as a path relative to the root, so it has to pass both this check and
  // normal_parts.
  if (!vault::DocId::valid(doc_id)) return unsafe<std::string>();
  auto bytes = safe_file(root, doc_id, kMaxDocumentBytes);
  if (!bytes) return bytes;
  return Delivery<std::string>::ok(digest(*bytes));
}

std::string digest(std::string_view bytes) { return util::sha256_hex(bytes); }

bool lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace quillo_core::publishing
