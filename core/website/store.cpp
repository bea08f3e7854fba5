#include "core/website/store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/util/file.h"
#include "core/util/record.h"
#include "core/util/system_error.h"
#include "core/util/utf8.h"
#include "core/util/clock.h"

namespace quillo_core::website {

namespace fs = std::filesystem;

namespace {

// Inside the store every refusal is thrown as its text and turned back into an
// Outcome at the public edge, so no exception leaves an operation.
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(std::string_view text) : std::runtime_error(std::string(text)) {}
};

template <class T>
T must(util::Outcome<T> outcome) {
  if (!outcome) throw StoreError(outcome.error);
  return std::move(*outcome);
}

void must(util::Outcome<void> outcome) {
  if (!outcome) throw StoreError(outcome.error);
}

// Runs `work` and answers its value, or the text of what it threw (a refusal, a
// record reader's error, an allocation failure).
template <class F>
auto answered(F&& work) -> util::Outcome<std::invoke_result_t<F&>> {
  using Result = util::Outcome<std::invoke_result_t<F&>>;
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      work();
      return Result::ok();
    } else {
      return Result::ok(work());
    }
  } catch (const std::exception& e) {
    return Result::fail(e.what());
  }
}

std::string page_bytes(const WebsitePage& page) { return util::record_text(write_page(page)); }

// One folder level: looked at without following a link, made when missing.
util::Outcome<void> safe_level(const fs::path& folder) {
  auto st = util::entry_status(folder);
  if (!st) return util::Outcome<void>::fail(st.error.message());
  if (!*st) {
    if (std::error_code made = util::make_folder(folder)) return util::Outcome<void>::fail(made.message());
    return util::Outcome<void>::ok();
  }
  if (!S_ISDIR((*st)->st_mode)) return util::Outcome<void>::fail(std::string(kUnsafeDirectory));
  return util::Outcome<void>::ok();
}

// A file already gone counts as removed.
void remove_or_throw(const fs::path& path) {
  if (std::error_code removed = util::remove_file(path)) throw StoreError(removed.message());
}

// The records this process read or wrote last, each with the exact bytes of its file
// and the page those bytes hold, which passed `validate`. A record file that still
// holds those bytes holds that page: it is compared, not parsed and checked again.
// Any other bytes, an outside edit included, are read in full as before. Bounded by
// the bytes it keeps; shared by every store of the process.
class RecordMemo {
 public:
  static RecordMemo& instance() {
    static RecordMemo memo;
    return memo;
  }

  // The page of `file` when `bytes` are what the memo holds for it.
  std::optional<WebsitePage> page(const fs::path& file, std::string_view bytes) {
    std::lock_guard lock(mu_);
    auto it = find(file);
    if (it == entries_.end() || it->bytes != bytes) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it);
    return it->page;
  }

  // The last page the memo holds for `file`, whatever the file holds now: a page
  // known to pass `validate`.
  std::optional<WebsitePage> last_valid(const fs::path& file) {
    std::lock_guard lock(mu_);
    auto it = find(file);
    if (it == entries_.end()) return std::nullopt;
    return it->page;
  }

  // `file` holds `bytes`, the record of `page` (which passed `validate`).
  void keep(const fs::path& file, std::string bytes, const WebsitePage& page) {
    std::lock_guard lock(mu_);
    if (auto it = find(file); it != entries_.end()) drop(it);
    if (bytes.size() > kMaxHeldBytes) return;
    held_ += bytes.size();
    entries_.push_front({file, std::move(bytes), page});
    while (held_ > kMaxHeldBytes || entries_.size() > kMaxEntries) drop(std::prev(entries_.end()));
  }

 private:
  // Room for the largest record, or a few typical ones (each kept twice: as bytes
  // and as its page).
  static constexpr std::size_t kMaxHeldBytes = kRecordCap;
  static constexpr std::size_t kMaxEntries = 8;

  struct Entry {
    fs::path file;
    std::string bytes;
    WebsitePage page;
  };

  std::list<Entry>::iterator find(const fs::path& file) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.file == file; });
  }
  void drop(std::list<Entry>::iterator it) {
    held_ -= it->bytes.size();
    entries_.erase(it);
  }

  std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
  std::size_t held_ = 0;
};

// What a file is and when it last changed, as lstat gives it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && mode == o.mode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

// The stamp of `path` (a link in its last place is not followed); none when there is
// nothing there, and none as well, with `failed` set, when it cannot be looked at.
std::optional<FileStamp> stamp_of(const fs::path& path, bool& failed) {
  auto looked = util::entry_status(path);
  if (!looked) failed = true;
  if (!looked || !*looked) return std::nullopt;
  const struct stat& st = **looked;
  return FileStamp{st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_mtim, st.st_ctim};
}

// The summaries the listing made last, each with the stamps its record file and draft
// document had before they were read. A page whose two files still have those stamps,
// and no interrupted save, lists the same summary: the listing does not read and check
// it again. A stamp taken less than kSettle after the file last changed is not kept,
// since a change within the file system's clock step would leave it as it was.
class SummaryMemo {
 public:
  static SummaryMemo& instance() {
    static SummaryMemo memo;
    return memo;
  }

  struct Stamps {
    FileStamp record;
    std::optional<FileStamp> draft;

    bool operator==(const Stamps&) const = default;
  };

  std::optional<WebsitePageSummary> summary(const fs::path& record_file, const Stamps& stamps) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(record_file);
    if (it == entries_.end() || !(it->second.stamps == stamps)) return std::nullopt;
    return it->second.summary;
  }

  // Keeps `summary` for files stamped `stamps` at `read_at`, unless one changed too
  // shortly before.
  void keep(const fs::path& record_file, const Stamps& stamps, const timespec& read_at, WebsitePageSummary summary) {
    if (!settled(stamps.record, read_at) || (stamps.draft && !settled(*stamps.draft, read_at))) return;
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxEntries && !entries_.contains(record_file)) entries_.clear();
    entries_.insert_or_assign(record_file, Entry{stamps, std::move(summary)});
  }

 private:
  static constexpr std::size_t kMaxEntries = 4096;
  static constexpr std::int64_t kSettleNs = 2'000'000'000;  // the coarsest clock step of a file system

  static std::int64_t ns(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }
  static bool settled(const FileStamp& stamp, const timespec& read_at) {
    return std::max(ns(stamp.modified), ns(stamp.changed)) + kSettleNs < ns(read_at);
  }

  struct Entry {
    Stamps stamps;
    WebsitePageSummary summary;
  };

  std::mutex mu_;
  std::map<fs::path, Entry> entries_;
};

// The draft document of a save of `page` over `previous` (none for a new page): its
// text, none when it is absent. A draft that is neither the page's nor the stored one's
// was written by someone else since the page read it: "Website draft conflict".
std::optional<std::string> checked_draft(const fs::path& draft_file, const WebsitePage& page,
                                         const std::optional<WebsitePage>& previous) {
  std::optional<std::string> draft = must(read_bounded(draft_file, kDraftCap));
  if (draft && *draft != page.draft_html && (!previous || *draft != previous->draft_html)) {
    throw StoreError(kDraftConflict);
  }
  return draft;
}

bool same_section_source(const WebsiteSectionFrame& a, const WebsiteSectionFrame& b) {
  return a.page_id == b.page_id && a.source_hash == b.source_hash && a.base_revision == b.base_revision &&
         a.source_path == b.source_path && a.source_html == b.source_html && a.label == b.label;
}

}  // namespace

util::Outcome<fs::path> safe_dir(const fs::path& root, std::string_view name) {
  using Result = util::Outcome<fs::path>;
  const fs::path quillo = root / ".quillo";
  QUILLO_TRY(safe_level(quillo));
  fs::path folder = quillo / std::string(name);
  QUILLO_TRY(safe_level(folder));
  return Result::ok(std::move(folder));
}

util::Outcome<std::optional<std::string>> read_bounded(const fs::path& path, std::size_t cap) {
  using Result = util::Outcome<std::optional<std::string>>;
  using Step = util::RegularReadError::Step;
  auto read = util::read_file_at(AT_FDCWD, path.c_str(), util::RegularFile{cap});
  if (!read) {
    switch (read.error.step) {
      case Step::Open:
        if (read.error.code == std::errc::no_such_file_or_directory) return Result::ok(std::nullopt);
        return Result::fail(read.error.code.message());
      case Step::NotRegular:
        return Result::fail(std::string(kUnsafeFile));
      case Step::TooLarge:
      case Step::Grew:
        return Result::fail(std::string(kFileTooLarge));
      case Step::Stat:
      case Step::Read:
        return Result::fail(read.error.code.message());
    }
  }
  if (!util::is_valid_utf8(*read)) return Result::fail(std::string(util::kNotUtf8Text));
  return Result::ok(std::move(*read));
}

util::Outcome<void> atomic(const fs::path& path, std::string_view bytes) {
  util::AtomicWriteOptions options;
  options.sync = true;
  auto written = util::atomic_write(path, bytes, options);
  if (written) return util::Outcome<void>::ok();
  if (written.error.step == util::AtomicWriteError::Step::Rename) {
    return util::Outcome<void>::fail(std::string(kPersistFailed) + written.error.code.message());
  }
  return util::Outcome<void>::fail(written.error.message());
}

// ---- WebsiteStore -------------------------------------------------------------------

util::Outcome<WebsiteStore> WebsiteStore::open(const fs::path& root, WriteSpan write_span) {
  using Result = util::Outcome<WebsiteStore>;
  auto records = safe_dir(root, "website");
  QUILLO_TRY(records);
  auto drafts = safe_dir(root, "websites");
  QUILLO_TRY(drafts);
  return Result::ok(WebsiteStore(std::move(*records), std::move(*drafts), std::move(write_span)));
}

util::Outcome<fs::path> WebsiteStore::record(std::string_view id) const {
  using Result = util::Outcome<fs::path>;
  QUILLO_TRY(valid_id(id));
  return Result::ok(records_ / (std::string(id) + ".json"));
}

util::Outcome<fs::path> WebsiteStore::pending_path(std::string_view id) const {
  using Result = util::Outcome<fs::path>;
  QUILLO_TRY(valid_id(id));
  return Result::ok(records_ / (std::string(id) + ".pending.json"));
}

// Only after valid_id has accepted `id`.
fs::path WebsiteStore::draft_path(std::string_view id) const { return drafts_ / (std::string(id) + ".html"); }

util::Outcome<std::optional<WebsitePage>> WebsiteStore::stored(std::string_view id) const {
  return answered([&] { return stored_page(id); });
}

util::Outcome<WebsitePage> WebsiteStore::read(std::string_view id) const {
  return answered([&] { return read_page_of(id); });
}

util::Outcome<WebsitePage> WebsiteStore::save(WebsitePage page, std::optional<std::uint64_t> expected_revision) const {
  return answered([&] { return save_page(std::move(page), expected_revision); });
}

std::optional<WebsitePage> WebsiteStore::stored_page(std::string_view id) const {
  must(valid_id(id));
  if (auto pending = must(read_bounded(must(pending_path(id)), kPendingCap))) recover(id, *pending);

  const fs::path record_file = must(record(id));
  std::optional<std::string> text = must(read_bounded(record_file, kRecordCap));
  if (!text) return std::nullopt;
  if (std::optional<WebsitePage> known = RecordMemo::instance().page(record_file, *text)) return known;
  WebsitePage page = util::read_record_text(*text, read_page);
  must(validate(page));
  if (page.id != id) throw StoreError(kRecordIdMismatch);
  RecordMemo::instance().keep(record_file, std::move(*text), page);
  return page;
}

// Completes the structural save whose interrupted-save file holds `pending_text`,
// when the record and the draft document are each as the save left them or as it
// meant to leave them; otherwise refuses and changes nothing.
void WebsiteStore::recover(std::string_view id, const std::string& pending_text) const {
  PendingStructure pending = util::read_record_text(pending_text, read_pending);
  must(validate(pending.page));
  if (pending.page.id != id) throw StoreError(kRecoveryIdMismatch);

  const fs::path record_file = must(record(id));
  std::optional<std::string> current = must(read_bounded(record_file, kRecordCap));
  if (!current) throw StoreError(kRecoveryRecordMissing);
  const std::string next = page_bytes(pending.page);
  const fs::path draft_file = draft_path(id);
  std::optional<std::string> draft = must(read_bounded(draft_file, kDraftCap));

  const bool record_fine = source_hash(*current) == pending.before_record_hash || *current == next;
  const bool draft_fine = (!draft && !pending.before_draft_hash) || (draft && *draft == pending.page.draft_html) ||
                          (draft && pending.before_draft_hash && *pending.before_draft_hash == source_hash(*draft));
  if (!record_fine || !draft_fine) throw StoreError(kRecoveryConflict);

  must(atomic(draft_file, pending.page.draft_html));
  must(atomic(record_file, next));
  remove_or_throw(must(pending_path(id)));
}

WebsitePage WebsiteStore::read_page_of(std::string_view id) const {
  std::optional<WebsitePage> found = stored_page(id);
  if (!found) throw StoreError(kNotFound);
  WebsitePage page = std::move(*found);

  const fs::path draft_file = draft_path(id);
  std::optional<std::string> draft = must(read_bounded(draft_file, kDraftCap));
  if (!draft) {
    must(atomic(draft_file, page.draft_html));
    return page;
  }
  if (*draft == page.draft_html) return page;

  // Edited as a document: the record takes the document's text.
  if (page.draft_revision == std::numeric_limits<std::uint64_t>::max()) throw StoreError(kRevisionOverflow);
  const WebsitePage before = page;
  page.draft_html = std::move(*draft);
  ++page.draft_revision;
  page.updated_at = util::now();
  for (WebsiteSuggestion& suggestion : page.suggestions) {
    if (suggestion.status == "pending") suggestion.status = "stale";
  }
  must(validate(page, &before));
  const fs::path record_file = must(record(id));
  std::string bytes = page_bytes(page);
  must(atomic(record_file, bytes));
  RecordMemo::instance().keep(record_file, std::move(bytes), page);
  return page;
}

// The summary of the page `id` as read_page_of gives it, from the summary memo when its
// files are as the listing last read them.
WebsitePageSummary WebsiteStore::listed(std::string_view id) const {
  timespec read_at{};
  ::clock_gettime(CLOCK_REALTIME, &read_at);
  const fs::path record_file = must(record(id));
  bool failed = false;
  const bool pending = stamp_of(must(pending_path(id)), failed).has_value();
  std::optional<FileStamp> record_stamp = stamp_of(record_file, failed);
  std::optional<FileStamp> draft_stamp = stamp_of(draft_path(id), failed);
  if (pending || failed || !record_stamp) return summary_of(read_page_of(id));

  const SummaryMemo::Stamps stamps{*record_stamp, draft_stamp};
  if (auto known = SummaryMemo::instance().summary(record_file, stamps)) return std::move(*known);
  WebsitePageSummary summary = summary_of(read_page_of(id));
  SummaryMemo::instance().keep(record_file, stamps, read_at, summary);
  return summary;
}

util::Outcome<std::vector<WebsitePageSummary>> WebsiteStore::list() const {
  return answered([&] {
    // The names first: the reads below may replace records, and a folder listed while
    // its entries are renamed may show a name twice.
    std::vector<std::string> ids;
    {
      std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(records_.c_str()), ::closedir);
      if (!dir) throw StoreError(util::last_error().message());
      for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
          if (errno != 0) throw StoreError(util::last_error().message());
          break;
        }
        std::string_view name = entry->d_name;
        if (!util::is_valid_utf8(name) || name.ends_with(".pending.json") || !name.ends_with(".json")) continue;
        std::string_view id = name.substr(0, name.size() - std::string_view(".json").size());
        must(valid_id(id));
        ids.emplace_back(id);
      }
    }
    std::vector<WebsitePageSummary> pages;
    pages.reserve(ids.size());
    for (const std::string& id : ids) pages.push_back(listed(id));
    std::stable_sort(pages.begin(), pages.end(),
                     [](const WebsitePageSummary& a, const WebsitePageSummary& b) { return a.updated_at > b.updated_at; });
    return pages;
  });
}

WebsitePage WebsiteStore::save_page(WebsitePage page, std::optional<std::uint64_t> expected_revision) const {
  {
    // Most saves change a few words of a page saved a moment ago: what it shares with
    // that page is not checked again.
    std::optional<WebsitePage> known;
    if (valid_id(page.id)) known = RecordMemo::instance().last_valid(must(record(page.id)));
    must(validate(page, known ? &*known : nullptr));
  }
  std::optional<WebsitePage> previous = stored_page(page.id);

  bool structural = false;
  if (!previous) {
    if (expected_revision) throw StoreError(kRevisionConflict);
  } else {
    const WebsitePage& old = *previous;
    if (!expected_revision || *expected_revision != old.draft_revision) throw StoreError(kRevisionConflict);
    if (!page.design) page.design = old.design;
    if (page.original_html != old.original_html || page.source_hash != old.source_hash) {
      throw StoreError(kSnapshotImmutable);
    }
    // Element-wise equality of the targets is equality of their JSON values.
    const bool targets_changed = page.targets != old.targets;
    structural = page.draft_source_html != old.draft_source_html;
    if (targets_changed && !structural) throw StoreError(kTargetsNeedStructure);
    for (const WebsiteSectionFrame& frame : page.section_frames) {
      auto kept = std::find_if(old.section_frames.begin(), old.section_frames.end(),
                               [&](const WebsiteSectionFrame& f) { return f.frame_id == frame.frame_id; });
      if (kept != old.section_frames.end() && !same_section_source(frame, *kept)) {
        throw StoreError(kSectionImmutable);
      }
    }
    if (page.draft_revision < old.draft_revision) throw StoreError(kNeedsNewerRevision);
    if (page.draft_revision == old.draft_revision &&
        (page.draft_html != old.draft_html || structural || targets_changed)) {
      throw StoreError(kNeedsNewerRevision);
    }
  }

  // The record is made before the draft's span and written after it, so that another
  // writer of the draft (the agent's tools) waits for the draft's own check and write
  // only. The page passed `validate` above and has since changed only in its time stamp
  // and, perhaps, a design taken over from the stored page, which passed it too: the
  // check left that these can break is the size of the record.
  page.updated_at = util::now();
  const fs::path record_file = must(record(page.id));
  const fs::path draft_file = draft_path(page.id);
  std::string bytes = page_bytes(page);
  if (bytes.size() > kMaxRecordBytes) throw StoreError(kRecordTooLarge);

  // What a stop between the writes needs on disk before the draft changes: a new page's
  // record, or a structural save's interrupted-save file, which orders the record's
  // write after the draft's as a recovery. Each is written once the draft has passed
  // its check, and taken back when the check in the span refuses.
  std::optional<fs::path> ahead;
  if (!previous) {
    (void)checked_draft(draft_file, page, previous);
    must(atomic(record_file, bytes));
    ahead = record_file;
  } else if (structural) {
    // The whole page, with the hashes of the files it replaces.
    std::optional<std::string> current = must(read_bounded(record_file, kRecordCap));
    if (!current) throw StoreError(kRecordMissing);
    std::optional<std::string> draft = checked_draft(draft_file, page, previous);
    PendingStructure pending{source_hash(*current), draft ? std::optional(source_hash(*draft)) : std::nullopt, page};
    const fs::path pending_file = must(pending_path(page.id));
    must(atomic(pending_file, util::record_text(write_pending(pending))));
    ahead = pending_file;
  }

  // From the draft's check to its write, another writer of the draft waits.
  bool checked = false;
  const auto check_and_write = [&] {
    std::optional<std::string> draft = checked_draft(draft_file, page, previous);
    checked = true;
    if (!draft || *draft != page.draft_html) must(atomic(draft_file, page.draft_html));
  };
  try {
    if (write_span_) {
      write_span_(check_and_write);
    } else {
      check_and_write();
    }
    if (!checked) throw std::logic_error("the write span did not run the save");
  } catch (...) {
    if (!checked && ahead) (void)util::remove_file(*ahead);
    throw;
  }

  if (previous) must(atomic(record_file, bytes));
  // The page is saved even when this fails; the next access completes the recovery.
  if (structural) remove_or_throw(*ahead);
  RecordMemo::instance().keep(record_file, std::move(bytes), page);
  return page;
}

}  // namespace quillo_core::website
