#pragma once
// The website store: the only code that creates, reads and writes the website page
// files of a vault.
//
//   <vault>/.quillo/website/<id>.json           the page record (compact JSON)
//   <vault>/.quillo/website/<id>.pending.json   a structural save in progress
//   <vault>/.quillo/websites/<id>.html          the draft document (exactly draft_html)
//
// Every file is replaced whole (a temporary file renamed over it). The draft document
// is also an ordinary vault document that the document commands and the agent edit;
// a read folds such an edit back into the record (revision + 1, pending suggestions
// stale). A structural save (one that changes draft_source_html) writes its complete
// page into the interrupted-save file first, so a save stopped half-way is completed
// by the next access, or reported as a conflict with every file left as it is when
// something changed since.
//
// The store has no lock: its callers give it sole use of the website files (the
// website commands hold a website-store lock of their own for the whole call), and a
// save runs the draft document's check and write through the caller's WriteSpan, its
// record made before and written after. Between calls it remembers only the last
// records it read or wrote, with their exact bytes, to skip parsing and checking a
// record file that still holds them, and the summaries it listed, with the stamps
// (inode, size, times) of the files it read them from, to skip reading a page whose
// files are the same files, unchanged since. Every operation answers its value or the
// error text; none throws.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/outcome.h"
#include "core/website/page.h"

namespace quillo_core::website {

// The most bytes read from each kind of file.
inline constexpr std::size_t kDraftCap = 10485760;     // <id>.html
inline constexpr std::size_t kRecordCap = 67108864;    // <id>.json
inline constexpr std::size_t kPendingCap = 67109888;   // <id>.pending.json

inline constexpr std::string_view kUnsafeDirectory = "Unsafe website directory";
inline constexpr std::string_view kUnsafeFile = "Unsafe website file";
inline constexpr std::string_view kFileTooLarge = "Website file too large";
inline constexpr std::string_view kNotFound = "Website not found";
inline constexpr std::string_view kRevisionOverflow = "Revision overflow";
inline constexpr std::string_view kRecordIdMismatch = "Website record ID mismatch";
inline constexpr std::string_view kRecoveryIdMismatch = "Website recovery ID mismatch";
inline constexpr std::string_view kRecoveryRecordMissing = "Website recovery record missing";
inline constexpr std::string_view kRecoveryConflict =
    "Website recovery conflict: a file changed after the interrupted section save. Both versions have been "
    "preserved.";
inline constexpr std::string_view kRevisionConflict = "Website revision conflict; reopen the page";
inline constexpr std::string_view kSnapshotImmutable = "Original website snapshot is immutable";
inline constexpr std::string_view kTargetsNeedStructure = "Website target mapping requires a structural draft change";
inline constexpr std::string_view kSectionImmutable = "Canvas section source identity is immutable";
inline constexpr std::string_view kNeedsNewerRevision = "Changed draft requires a newer revision";
inline constexpr std::string_view kDraftConflict = "Website draft conflict; reopen the page";
inline constexpr std::string_view kRecordMissing = "Website record missing";
inline constexpr std::string_view kPersistFailed = "failed to persist temporary file: ";

// root/.quillo/<name>, each of the two levels looked at without following a link and
// made (one level, 0777 before the umask) when missing; a link or anything but a
// folder there is "Unsafe website directory". The root itself is not examined.
[[nodiscard]] util::Outcome<std::filesystem::path> safe_dir(const std::filesystem::path& root,
                                                            std::string_view name);

// The text of the regular file `path` (a link in its last place is not followed):
// none when it does not exist, "Unsafe website file" for anything but a regular file
// (a named pipe is refused at once, never waited on), "Website file too large" above
// `cap` bytes, the I/O text for a read error or bytes that are not UTF-8.
[[nodiscard]] util::Outcome<std::optional<std::string>> read_bounded(const std::filesystem::path& path,
                                                                     std::size_t cap);

// Replaces `path` with `bytes` through a temporary file in the same folder, flushed
// to the disk before the rename; the file ends with mode 0600. On failure the
// temporary file is gone and `path` is as it was.
[[nodiscard]] util::Outcome<void> atomic(const std::filesystem::path& path, std::string_view bytes);

// Runs a save's check of the draft document and the draft's write as one span, under
// the lock of whoever else writes that document (the vault's, which the agent's tool
// calls take), so that another writer's edit lands before the check or after the
// write, never between them. The span holds nothing else of the save: the record is
// made before it and written after it. Empty: the span runs as it is.
using WriteSpan = std::function<void(const std::function<void()>& span)>;

class WebsiteStore {
 public:
  // The store of the vault at `root` (canonical), making its two folders when missing.
  // A save's draft check and the draft's write run through `write_span`.
  [[nodiscard]] static util::Outcome<WebsiteStore> open(const std::filesystem::path& root, WriteSpan write_span = {});

  // Every page's summary, newest updated_at first (ties in folder order). Reads (and
  // so repairs) every page; one bad record or file name fails the whole listing.
  [[nodiscard]] util::Outcome<std::vector<WebsitePageSummary>> list() const;
  // The page `id`, with an outside edit of its draft document folded in, or its
  // missing draft document written again.
  [[nodiscard]] util::Outcome<WebsitePage> read(std::string_view id) const;
  // Saves `page` when `expected_revision` is the stored draft_revision (none for a
  // new page) and the page keeps what never changes; answers the page as written.
  [[nodiscard]] util::Outcome<WebsitePage> save(WebsitePage page, std::optional<std::uint64_t> expected_revision) const;
  // The page as its record holds it, after completing an interrupted save; none
  // when the page has no record.
  [[nodiscard]] util::Outcome<std::optional<WebsitePage>> stored(std::string_view id) const;

  [[nodiscard]] util::Outcome<std::filesystem::path> record(std::string_view id) const;
  [[nodiscard]] util::Outcome<std::filesystem::path> pending_path(std::string_view id) const;

 private:
  WebsiteStore(std::filesystem::path records, std::filesystem::path drafts, WriteSpan write_span)
      : records_(std::move(records)), drafts_(std::move(drafts)), write_span_(std::move(write_span)) {}

  WebsitePage read_page_of(std::string_view id) const;
  WebsitePageSummary listed(std::string_view id) const;
  std::optional<WebsitePage> stored_page(std::string_view id) const;
  WebsitePage save_page(WebsitePage page, std::optional<std::uint64_t> expected_revision) const;
  void recover(std::string_view id, const std::string& pending_text) const;
  std::filesystem::path draft_path(std::string_view id) const;

  std::filesystem::path records_;  // .quillo/website
  std::filesystem::path drafts_;   // .quillo/websites
  WriteSpan write_span_;
};

}  // namespace quillo_core::website
