/*
 * Records the first document to claim a canvas slug and turns other documents away afterwards. The
 * slug's digest names a lock file and a record file in the vault's folder; with the lock held, the
 * record is either written or read back and compared. The record uses the same Binding, reader and
 * writer as conversations do, so a change to that format reaches both.
 */
#include "core/conversation/canvas.h"

#include <fcntl.h>

#include <optional>
#include <string>
#include <system_error>

#include "core/conversation/conversation.h"
#include "core/util/file.h"
#include "core/util/lock_file.h"
#include "core/vault/vault.h"

namespace quillo_core::conversation {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxRecordRead = 16'385;

[[noreturn]] void fail(const char* text) { throw ConversationError(text); }

}  // namespace

void claim_canvas(const fs::path& config_dir, const fs::path& workspace, std::string_view slug,
                  std::string_view document) {
  if (slug.empty() || slug.size() > kMaxCanvasSlugBytes) fail("Invalid canvas identity.");
  if (!vault::DocId::valid(document)) fail("Invalid canvas document.");
  std::error_code ec;
  const fs::path root = fs::canonical(workspace, ec);
  if (ec) fail("The canvas workspace is unavailable.");
  const fs::path folder = detail::vault_folder(config_dir, root) / "legacy-canvases";
  private_directory(folder);

  // Held for this claim only: the descriptor closes on every way out.
  const std::string name = digest(slug);
  util::UniqueFd lock;
  if (util::open_lock_file(folder / (name + ".lock"), lock)) fail("Could not open canvas ownership lock.");
  // Without the lock two first claims could both find no record, and the slower one would fail to
  // save instead of being told to retry.
  if (util::try_lock_exclusive(lock.get())) fail("Canvas ownership is being updated. Please retry.");

  const fs::path path = folder / (name + ".json");
  auto read = util::read_file_at(AT_FDCWD, path.c_str(), util::RegularFile{kMaxRecordRead});
  // Only a missing file means the slug is unclaimed. If other open errors were taken that way, a
  // record that exists but cannot be opened would lead to an attempt to write a new owner.
  if (!read && read.error.step == util::RegularReadError::Step::Open) {
    if (read.error.code != std::errc::no_such_file_or_directory) fail("Could not safely open canvas ownership.");
    const Binding owner{1, std::string(slug), std::string(document)};
    util::AtomicWriteOptions options;
    options.sync = true;
    options.no_follow = true;
    options.no_replace = true;  // the record never changes once written
    if (!util::atomic_write(path, binding_text(owner), options)) {
      fail("Could not save canvas ownership.");
    }
    return;
  }
  constexpr const char* kDamaged = "Saved canvas ownership is damaged. No history was opened.";
  if (!read) fail(kDamaged);
  Binding owner;
  try {
    owner = util::read_record_text(*read, read_binding);
  } catch (const util::RecordError&) {
    fail(kDamaged);
  }
  // The owner claiming again passes here with nothing written. The slug is compared as well,
  // because the file name shows only its digest.
  if (owner.version != 1 || owner.id != slug || owner.document != document) {
    fail("This saved canvas has already been assigned to another document. No history was opened.");
  }
}

}  // namespace quillo_core::conversation
